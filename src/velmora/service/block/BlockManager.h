#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/sync/SyncMode.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/service/block/GenesisBlockService.h"
#include "velmora/service/block/MainBlockService.h"

namespace spdlog {
class logger;
}

namespace velmora {

class Block;
class ChainIntegrity;
class ConsensusProperties;
class VelmoraLock;

// The one door to stored blocks of both kinds and to block production: the tip, lookups, pages, the commit
// of a block (one at a time per ledger, under its chain lock) and the corruption report. Reads run in a read-only
// database transaction or join the caller's.
class BlockManager {
public:
    using BlockPtr = std::shared_ptr<Block>;
    using MainPtr = std::shared_ptr<MainBlock>;
    using GenesisPtr = std::shared_ptr<GenesisBlock>;

    BlockManager(const MainBlockRepo& mainBlockRepo, const GenesisBlockRepo& genesisBlockRepo,
                 MainBlockService& mainBlockService, GenesisBlockService& genesisBlockService,
                 const ConsensusProperties& consensusProperties, ChainIntegrity& chainIntegrity,
                 VelmoraLock& chainLock);
    BlockManager(const BlockManager&) = delete;
    BlockManager& operator=(const BlockManager&) = delete;

    // The chain write lock (which serialises commits), then the block service's own transaction. The caller must
    // hold neither the chain lock nor a database transaction. std::logic_error "Wrong type" for another kind.
    void add(const BlockPtr& block);
    MainPtr createMainBlock();
    GenesisPtr createGenesisBlock();
    bool isGenesisBlockRequired() const;

    // std::runtime_error "The ledger holds no block" when nothing is stored.
    BlockPtr lastBlock() const;
    // The height of lastBlock(), read without the block itself; the same error when nothing is stored.
    int64_t tipHeight() const;
    MainPtr lastMainBlock() const;
    GenesisPtr lastGenesisBlock() const;
    int64_t count() const;
    // (tip timestamp - lowest main block's timestamp) / tip height; 0 without main blocks or for a tip at or
    // below height 0.
    int64_t avgProductionTime() const;
    // The epoch index, timestamp and producer count of the last epoch genesis block, read together without its
    // producer list. NotFoundException "Last block not found" when none is stored.
    GenesisBlockRepo::EpochFigures lastEpochFigures() const;

    std::optional<BlockPtr> findByHash(const std::string& hash) const;
    MainPtr mainBlockByHash(const std::string& hash) const;
    GenesisPtr genesisBlockByHash(const std::string& hash) const;
    MainPtr previousMainBlock(const std::string& hash) const;
    MainPtr nextMainBlock(const std::string& hash) const;
    GenesisPtr previousGenesisBlock(const std::string& hash) const;
    GenesisPtr nextGenesisBlock(const std::string& hash) const;
    GenesisPtr previousGenesisBlockByHeight(int64_t height) const;
    GenesisPtr findGenesisBlockByEpochIndex(int64_t epochIndex) const;  // null when none
    // Main blocks first, then genesis blocks, stably sorted by height.
    std::vector<BlockPtr> allByHeightIn(const std::vector<int64_t>& heights) const;

    Page<MainPtr> mainBlocks(const AppPageRequest& pageRequest) const;
    Page<GenesisPtr> genesisBlocks(const AppPageRequest& pageRequest) const;
    std::vector<MainPtr> mainBlocksByEpochIndex(int64_t epochIndex, SyncMode syncMode) const;
    // The same blocks in ascending chunks (see MainBlockService::streamEpoch).
    void mainBlocksByEpochIndex(int64_t epochIndex, SyncMode syncMode,
                                const std::function<void(std::vector<MainPtr>&&)>& consumer) const;
    MainBlockService::EpochPage mainBlocksPage(int64_t epochIndex, SyncMode syncMode, int64_t beforeHeight,
                                               int32_t limit, std::optional<int64_t> floor = std::nullopt) const;

    // Deletes nothing: latches the chain-integrity latch. An empty list does nothing but warn.
    void latchFailedHeights(const std::vector<int64_t>& heights);
    // Reports the epoch of this genesis block as failed and latches; deletes nothing.
    void latchFailedEpoch(const GenesisBlock& genesisBlock);

private:
    template <class F>
    auto readOnly(F&& fn) const;

    const MainBlockRepo& mainBlockRepo_;
    const GenesisBlockRepo& genesisBlockRepo_;
    MainBlockService& mainBlockService_;
    GenesisBlockService& genesisBlockService_;
    const ConsensusProperties& consensusProperties_;
    ChainIntegrity& chainIntegrity_;
    VelmoraLock& chainLock_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
