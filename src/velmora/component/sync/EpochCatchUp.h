#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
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

    Collaborators c_;
    std::shared_ptr<spdlog::logger> logger_;
    PageRequestTracker pageRequest_;  // worker only
    int32_t emptyAnswers_ = 0;        // worker only
    std::mt19937_64 random_;          // worker only
    std::atomic<bool> expiryQueued_{false};
};

}  // namespace velmora
