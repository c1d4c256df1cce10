#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "velmora/component/sync/CatchUpSteps.h"
#include "velmora/component/sync/PageRequestTracker.h"
#include "velmora/core/sync/SyncMode.h"

namespace spdlog {
class logger;
}

namespace velmora {

class Block;
class BlockManager;
class ChainIntegrity;
class ConsensusProperties;
class EpochProducers;
class NetworkApiService;
class NodeConfigurator;
class SyncSession;
class VelmoraSynchronizer;

// The catch-up of a node that fell behind: asks one randomly chosen producer at a time for epoch pages from the
// top of the peer's newest epoch downwards, hands each answer to the sync session, re-asks when a page does not
// come, and commits the staged blocks once they reach the local chain. Every step runs on the synchroniser's
// worker; only the retry timer's action runs elsewhere, and it only queues a step.
//
// The page below the one in hand is asked for as soon as that one arrives, before it is checked and staged, so that
// the producer reads and sends it meanwhile; the walk still takes the pages one at a time, top down.
//
// Pages are always asked for, checked and committed as FULL pages: a light page carries no transactions, while the
// commit re-executes each block's own lists, so a light page could never be committed.
class EpochCatchUp final : public CatchUpSteps {
public:
    struct Collaborators {
        VelmoraSynchronizer& synchronizer;
        BlockManager& blockManager;
        const EpochProducers& epochService;
        NetworkApiService& networkApiService;
        SyncSession& syncSession;
        const ChainIntegrity& chainIntegrity;
        const ConsensusProperties& consensusProperties;
        const NodeConfigurator& nodeConfigurator;
    };

    static constexpr SyncMode CATCH_UP_MODE = SyncMode::FULL;
    // Staged blocks read back from the staging table at a time by the commit.
    static constexpr int64_t READ_BACK_BLOCKS = 16;

    explicit EpochCatchUp(const Collaborators& collaborators, uint64_t seed = std::random_device{}());
    EpochCatchUp(const EpochCatchUp&) = delete;
    EpochCatchUp& operator=(const EpochCatchUp&) = delete;

    // One WARN when the local configuration asks for LIGHT: the catch-up runs as FULL all the same.
    void announceMode() const;

    void initSync(const GenesisBlockMessage& genesisBlock) override;
    void retryPage() override;
    void handleEpochResponse(const EpochResponseMessage& response, const std::optional<std::string>& peerId) override;
    // Any thread.
    bool takesAnswerFrom(const std::optional<std::string>& peerId) override;

    // ---- On the worker
    // Asks one of the producers (any active promoter when none of them is a known peer) for the next page.
    void requestEpoch(const std::vector<std::string>& keys);
    // The answer's blocks as sent, its genesis block first; none at all when the epoch does not exist.
    static std::vector<std::shared_ptr<Block>> convertToBlocks(const EpochResponseMessage& response);
    // Commits the staged blocks above the tip window by window; a failure ends in the failure step and keeps what
    // was committed before it. Never raises.
    void saveBlocks();

    // The retry timer's action armed by a request: queues one expiry step unless one is queued and not yet
    // started.
    void expired();

    int32_t emptyAnswers() const noexcept { return emptyAnswers_; }
    const PageRequestTracker& pageRequest() const noexcept { return pageRequest_; }

private:
    bool fromProducer(const std::vector<std::string>& keys, const std::optional<std::string>& peerId) const;
    std::optional<NodeInfo> chooseTarget(const std::vector<std::string>& keys);
    void armExpiry();
    void expiryStep();
    // False when a shutdown paused it.
    bool commitWindows(bool& savedAny);
    // Sends the request for the page below `blocks` ahead of their check, when the walk will want it.
    void askAhead(const std::vector<std::shared_ptr<Block>>& blocks, const std::vector<std::string>& keys);
    // After the page in hand was staged: the request asked ahead becomes the outstanding one when it is the page
    // the walk wants next; false when there is none such.
    bool adoptAhead();

    // A request sent ahead of the check of the page in hand.
    struct Ahead {
        std::pair<int64_t, int64_t> page;
        NodeInfo target;
        std::optional<int64_t> bytes;
    };

    Collaborators c_;
    std::shared_ptr<spdlog::logger> logger_;
    PageRequestTracker pageRequest_;  // worker only
    std::optional<Ahead> ahead_;      // worker only
    // Worker only: when the page in hand was refused after the page below it was asked for, the answer to that
    // request (every block of it below this height) is dropped as it comes.
    std::optional<int64_t> voidedBelow_;
    // Worker only: page requests of this session sent and not yet answered, as far as answers show it.
    int32_t unanswered_ = 0;
    int32_t emptyAnswers_ = 0;  // worker only
    std::mt19937_64 random_;    // worker only
    std::atomic<bool> expiryQueued_{false};
};

}  // namespace velmora
