#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/core/sync/SyncMode.h"
#include "velmora/util/Mutex.h"

namespace spdlog {
class logger;
}

namespace velmora {

class Block;
class BlockManager;
class GenesisBlock;
class MainBlockValidator;
class TempBlock;
class TempBlockService;

// The state of one catch-up walk: which epoch page to ask for next, whether an answered page fits below what is
// staged and is a valid chain, and when the staged chain reaches the local one. Accepted pages are written at once
// as staging rows; rows left by an interrupted catch-up are adopted at the next start when they still fit.
// init, nextPage, add and clear exclude each other (the session's lock); isActive, targetHeight and
// getTemporaryBlocks take no lock.
class SyncSession {
public:
    using BlockPtr = std::shared_ptr<Block>;

    enum class PageResult { STAGED, STALE, REJECTED };

    struct KeptRegion {
        BlockPtr bottom;
        BlockPtr top;
        int64_t count = 0;
        bool operator==(const KeptRegion& other) const;
    };

    SyncSession(TempBlockService& temporaryBlockService, const MainBlockValidator& mainBlockValidator,
                const BlockManager& blockManager);
    SyncSession(const SyncSession&) = delete;
    SyncSession& operator=(const SyncSession&) = delete;

    // Begins a catch-up towards the peer's newest epoch genesis block and adopts staged rows that still fit.
    void init(SyncMode syncMode, std::shared_ptr<const GenesisBlock> currentGenesisBlock);
    // (epoch index, before height) of the page to ask for next; records the epoch index as pending.
    std::pair<int64_t, int64_t> nextPage();
    // Offers one answered, non-empty page. std::runtime_error when the page proves a kept region wrong.
    PageResult add(std::vector<BlockPtr> epochBlocks);
    // The page nextPage gives once this answered page is staged, foreseen before the page is checked: none when
    // staging it would complete the walk, when it meets a kept region, or when it does not fit below what is
    // staged. Changes nothing.
    std::optional<std::pair<int64_t, int64_t>> pageBelow(const std::vector<BlockPtr>& epochBlocks) const;
    // Deletes every staged row and ends the walk.
    void clear();
    // Deletes every staged row; the walk's state stays.
    void clearTemporaryBlocks();

    bool isCompleted() const;
    bool isActive() const noexcept { return active_.load(); }
    int64_t getPendingEpochIndex() const;
    SyncMode getSyncMode() const;
    int64_t getPagesAdded() const;
    std::optional<KeptRegion> getKept() const;
    BlockPtr getMinBlock() const { return minBlock_.load(); }
    // The height of the genesis block aimed at while active; none otherwise.
    std::optional<int64_t> targetHeight() const;

    // The staged blocks at any of the heights, sorted by height; heights without a row are skipped.
    std::vector<BlockPtr> getTemporaryBlocks(const std::vector<int64_t>& heights) const;
    // The highest staged height from `from` to `to`, both included; none when none of them is staged.
    std::optional<int64_t> lastStagedBetween(int64_t from, int64_t to) const;
    // One staging row per block, in page order.
    static std::vector<std::shared_ptr<TempBlock>> createTemporaryBlocks(const std::vector<BlockPtr>& blocks);
    // The row's block; the serialiser's errors pass on, and a row that holds no block is an error.
    static BlockPtr deserialize(const TempBlock& row);

private:
    void adoptStaged() REQUIRES(mutex_);
    bool isChainValid(const std::vector<BlockPtr>& page) const REQUIRES(mutex_);
    // createTemporaryBlocks, on the shared verification pool.
    std::vector<std::shared_ptr<TempBlock>> stagingRows(const std::vector<BlockPtr>& blocks) const;
    void jumpBelowKept(const KeptRegion& kept) REQUIRES(mutex_);
    bool holds(const Block& block) const;
    int64_t epochOf(const Block& block) const REQUIRES(mutex_);

    TempBlockService& temporaryBlockService_;
    const MainBlockValidator& mainBlockValidator_;
    const BlockManager& blockManager_;
    std::shared_ptr<spdlog::logger> logger_;

    mutable Mutex mutex_;
    std::optional<SyncMode> syncMode_ GUARDED_BY(mutex_);
    std::shared_ptr<const GenesisBlock> currentGenesisBlock_ GUARDED_BY(mutex_);
    std::atomic<std::shared_ptr<const GenesisBlock>> target_;  // published for targetHeight
    std::atomic<bool> active_{false};
    bool completed_ GUARDED_BY(mutex_) = false;
    int64_t pagesAdded_ GUARDED_BY(mutex_) = 0;
    std::atomic<BlockPtr> minBlock_;
    int64_t pendingEpochIndex_ GUARDED_BY(mutex_) = 0;
    std::optional<KeptRegion> kept_ GUARDED_BY(mutex_);
};

}  // namespace velmora
