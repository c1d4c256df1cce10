#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/sync/SyncMode.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/service/block/BlockService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace spdlog {
class logger;
}

namespace velmora {

class Clock;
class ConsensusProperties;
class EventBus;
class MainBlockValidator;
class NodeKeyHolder;
class NodeSyncAspect;
class ReceiptService;
class State;
class StateManager;
class StatePool;
class TxTimestampRule;
class VelmoraLock;

// Main blocks: building the node's next block from the pending pool, importing and committing a block, and
// the epoch pages served to syncing peers.
class MainBlockService : public BlockService<MainBlock> {
public:
    using BlockPtr = std::shared_ptr<MainBlock>;

    // One page of an epoch's main blocks, ascending by height, and the height the epoch's last main block has
    // or will have (0 when the epoch's genesis block is not stored).
    struct EpochPage {
        std::vector<BlockPtr> blocks;
        int64_t epochTop = 0;
        bool operator==(const EpochPage& other) const;
        std::string toString() const;
    };

    // What a frame leaves for the blocks of one epoch response: the whole frame less room for its envelope
    // (protocol version, time, type, producer key, flag, count and the epoch's genesis block).
    static constexpr std::size_t PAGE_BYTE_BUDGET = 33554432 - 1048576;
    // The most elements a list may carry on the wire.
    static constexpr std::size_t MAX_WIRE_LIST = 65536;
    // Heights read at once when a whole epoch is streamed.
    static constexpr int32_t EPOCH_CHUNK_HEIGHTS = 200;

    struct Collaborators {
        const MainBlockRepo& mainBlockRepo;
        StateManager& stateManager;
        const NodeKeyHolder& nodeKeyHolder;
        StatePool& statePool;
        const ConsensusProperties& consensusProperties;
        const GenesisBlockRepo& genesisBlockRepo;
        VelmoraTxManager& txManager;
        const ReceiptService& receiptService;
        EventBus& eventBus;
        const NodeSyncAspect& syncAspect;
        VelmoraLock& chainLock;
        const Clock& clock;
        const TxTimestampRule& timestampRule;
        // Its header checks are the ones import repeats against the tip; its in-block lists judge the
        // proposal as the peers will see it.
        const MainBlockValidator& blockValidator;
    };

    explicit MainBlockService(Collaborators collaborators);

    // Builds, executes and signs the node's next main block on the tip; not stored. Refused while the node is
    // not synchronised. Under the chain write lock. A transaction that fails its execution, or whose decoded
    // form in the encoded proposal fails its kind's in-block list, is dropped from the pool with the same
    // sender's later nonces left out of the block (but kept pooled), and the build goes on; a failure of the
    // reward or one that names no transaction ends the call.
    BlockPtr create();
    // Re-checks the block against the tip, re-executes it, compares the state and receipt roots and stores
    // it with its states, transactions and receipts; publishes BlockCommittedEvent, and the FULL sync mode
    // when the block registers the node's own key. A stored hash returns at once. One caller at a time.
    void add(const BlockPtr& block);

    EpochPage blocksPage(int64_t epochIndex, SyncMode syncMode, int64_t beforeHeight, int32_t limit,
                         std::optional<int64_t> floor = std::nullopt) const;
    // Every stored main block of the epoch, ascending.
    std::vector<BlockPtr> blocksByEpochIndex(int64_t epochIndex, SyncMode syncMode) const;
    // The same blocks handed over in ascending chunks of at most `chunkHeights` heights, so that a whole
    // epoch with its transactions is never held at once.
    void streamEpoch(int64_t epochIndex, SyncMode syncMode,
                     const std::function<void(std::vector<BlockPtr>&&)>& consumer,
                     int32_t chunkHeights = EPOCH_CHUNK_HEIGHTS) const;

private:
    using TxPtr = VelmoraTxManager::TxPtr;
    using UPtr = VelmoraTxManager::UPtr;
    using ReceiptPtr = VelmoraTxManager::ReceiptPtr;

    std::string slotOwnerForBlock(const MainBlock& block) const;
    // After a block's commit, in its transaction: drops the senders' pending transactions below their
    // committed nonces, the block's own pending twins with them.
    void pruneAfterCommit(const std::vector<TxPtr>& list, const std::vector<std::shared_ptr<const State>>& states);
    // `tip` is the block the import builds on, read in the same transaction.
    void verifyStateMerkle(const MainBlock& block, const std::vector<std::shared_ptr<const State>>& states,
                           const Block& tip) const;
    void verifyReceiptMerkle(const MainBlock& block, const std::vector<ReceiptPtr>& receipts) const;
    MainBlock& save(MainBlock& block) const;
    // The state root of the main block before a new block on this tip, if there is one.
    std::optional<std::string> previousStateRoot(const Block& tip) const;

    // The hash and the message of the first transaction of the encoded block that a peer's in-block lists
    // refuse once it has decoded the block; nothing when none. DecodingException when the block does not
    // decode.
    std::optional<std::pair<std::string, std::string>> refusedByPeers(const MainBlock& block) const;
    // The pending transactions of a new block. The candidates' senders and recipients and `accounts` are read
    // ahead; the caller clears the read-ahead when its transaction ends.
    std::vector<UPtr> transactions(int64_t timestamp, const std::vector<std::string>& accounts) const;
    std::vector<UPtr> filterTransactions(const std::vector<UPtr>& candidates,
                                         const std::vector<std::string>& accounts) const;

    void attachTransactions(const std::vector<BlockPtr>& blocks) const;
    void attachCurrentStates(MainBlock& block) const;
    void fitToFrame(std::vector<BlockPtr>& blocks) const;

    Collaborators c_;
    std::shared_ptr<spdlog::logger> logger_;
};

std::ostream& operator<<(std::ostream& out, const MainBlockService::EpochPage& page);

}  // namespace velmora
