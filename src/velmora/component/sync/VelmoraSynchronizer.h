#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "velmora/component/sync/BlockAvailabilityReceiver.h"
#include "velmora/component/sync/EpochResponseReceiver.h"
#include "velmora/component/sync/RequestRetryScheduler.h"
#include "velmora/core/sync/CatchUpPolicy.h"
#include "velmora/core/sync/RollbackCorroborator.h"
#include "velmora/core/sync/SyncMode.h"
#include "velmora/core/sync/SyncProgress.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/core/sync/TipCheckWatch.h"
#include "velmora/model/network/NodeInfo.h"
#include "velmora/util/Mutex.h"

namespace spdlog {
class logger;
}

namespace velmora {

class AddressesHolder;
class Block;
class BlockManager;
class CatchUpSteps;
class ChainIntegrity;
class Clock;
class ConsensusProperties;
class DBChecker;
class EpochProducers;
class GenesisBlock;
class NetworkApiService;
class NodeConfigurator;
class NodeProperties;
class SyncSession;
class TempBlockService;
class VelmoraTxManager;

// Decides whether the node's chain is current. Owns the sync status, the one worker thread "velmora-sync" on which
// every synchronisation step runs in the order handed in, and the handle of the one armed retry task. A step that
// throws is logged and ends in the failure step; it never ends the worker. Network and timer threads only queue
// steps here.
class VelmoraSynchronizer final : public SyncStatusProvider,
                                  public BlockAvailabilityReceiver,
                                  public EpochResponseReceiver {
public:
    static constexpr int32_t MAX_EMPTY_ANSWERS = 20;
    static constexpr std::chrono::milliseconds SHUTDOWN_GRACE{60000};
    // A step observes the token: it is set when shutdown gives up waiting for the worker.
    using Step = std::function<void(std::stop_token)>;

    struct Collaborators {
        const ConsensusProperties& consensusProperties;
        const AddressesHolder& addressesHolder;
        BlockManager& blockManager;
        VelmoraTxManager& txManager;
        NetworkApiService& networkApiService;
        const EpochProducers& epochService;
        RequestRetryScheduler& requestRetryScheduler;
        DBChecker& dbChecker;
        NodeConfigurator& nodeConfigurator;
        SyncSession& syncSession;
        ChainIntegrity& chainIntegrity;
        TempBlockService& tempBlockService;
        const NodeProperties& nodeProperties;
        const Clock& clock;
        // The catch-up of epoch pages; while none is given, a known answer only ends the tip check (the tip is on
        // the live chain and nothing can be fetched) and the status returns to SYNCHRONIZED.
        CatchUpSteps* catchUp = nullptr;
    };

    explicit VelmoraSynchronizer(const Collaborators& collaborators);
    ~VelmoraSynchronizer() override;  // shuts down when still running
    VelmoraSynchronizer(const VelmoraSynchronizer&) = delete;
    VelmoraSynchronizer& operator=(const VelmoraSynchronizer&) = delete;

    SyncStatus getStatus() const override { return status_.load(); }
    SyncProgress progress() const;

    // The start-up operation: the first tip check.
    void forceSynchronizationCheck() { checkLastBlock(); }
    // The application is ready: the boot check with the mode of the local configuration file, on this thread.
    void onApplicationEvent();
    // PROCESSING, the boot check, then PROCESSING while a catch-up session is active, else SYNCHRONIZED. Nothing
    // is caught: an error leaves the status at PROCESSING.
    void prepareDB(SyncMode syncMode, std::stop_token stop = {});
    // A different mode is stored and then re-validated on the worker; the same mode changes nothing.
    void eventSyncMode(SyncMode syncMode);
    // Stops taking steps, lets the queued ones run for up to `grace`, then interrupts the worker. Idempotent.
    void shutdown(std::chrono::milliseconds grace = SHUTDOWN_GRACE);

    // Starts a tip check unless one runs or the chain is latched corrupt; a given height is recorded as a live
    // block seen ahead in every case.
    void checkLastBlock(std::optional<int64_t> heightAhead = std::nullopt);
    // The block is the tip or extends it by one.
    bool isInSync(const Block& block) const;
    void onBlockAvailabilityResponse(std::shared_ptr<const BlockAvailabilityResponse> response,
                                     std::optional<std::string> peerId) override;
    // Queues the answer for the catch-up; dropped while none is attached.
    void onEpochResponse(std::shared_ptr<const EpochResponseMessage> response,
                         std::optional<std::string> peerId) override;
    // The catch-up built after the synchroniser; attached before the first step is handed in.
    void attachCatchUp(CatchUpSteps& catchUp) noexcept { catchUpSteps_.store(&catchUp); }

    // "Kind: message" of an error, the kind without its namespaces.
    static std::string errorText(const std::exception& e);

    // ---- On the worker (the catch-up uses these as well)
    // The failure step: staged rows deleted, retry task cancelled, NOT_SYNCHRONIZED.
    void syncFailed();
    // One wave of availability requests for the block to the known active producers.
    void checkBlock(const Block& block, bool loud = true);
    // For each active producer key, in order, its first address-book entry; keys without one are skipped.
    std::vector<NodeInfo> nodeInfoList(const std::vector<std::string>& keys) const;
    // Queues a guarded step; false (and the step dropped unrun) once shutdown has begun.
    bool submit(Step step);
    // Starts the catch-up session under the synchroniser's lock, so that the status written at the end of a boot
    // check cannot read SYNCHRONIZED while a catch-up starts.
    void beginSession(SyncMode syncMode, std::shared_ptr<const GenesisBlock> target);
    // A tip check starts over from now for `block`: its watch restarts and its retry task is armed; no wave goes
    // out until the first retry.
    void restartTipCheck(std::shared_ptr<const Block> block);
    // Replaces the armed retry task by `action`.
    void armRetry(std::function<void()> action);
    void cancelRetry() noexcept;
    bool retryArmed() const;
    void setStatus(SyncStatus status) noexcept { status_.store(status); }

    // The retry timer's action of a tip check: queues one retry step, unless one is queued and not yet started.
    void tipCheckRetry(std::shared_ptr<const Block> block);

    bool isStopping() const noexcept { return stopping_.load(); }
    CatchUpPolicy& catchUpPolicy() noexcept { return catchUp_; }
    const TipCheckWatch& tipCheckWatch() const noexcept { return tipCheck_; }
    const RollbackCorroborator& corroborator() const noexcept { return corroborator_; }
    int32_t rollbackQuorum() const;

private:
    class Worker;

    void startStep(const std::shared_ptr<const Block>& block);
    void retryStep(const std::shared_ptr<const Block>& block);
    bool fromActivePromoter(const BlockAvailabilityResponse& response, const std::optional<std::string>& peerId,
                            const std::vector<std::string>& keys) const;
    void handleBlockAvailabilityResponse(const BlockAvailabilityResponse& response,
                                         const std::optional<std::string>& peerId);
    void guarded(const Step& step, const std::stop_token& stop) noexcept;

    Collaborators c_;
    std::shared_ptr<spdlog::logger> logger_;
    std::atomic<SyncStatus> status_{SyncStatus::SYNCHRONIZED};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> retryQueued_{false};
    std::atomic<CatchUpSteps*> catchUpSteps_;
    Mutex mutex_;  // the synchroniser's lock: checkLastBlock, the end of prepareDB, a session's start
    TipCheckWatch tipCheck_;
    CatchUpPolicy catchUp_;
    RollbackCorroborator corroborator_;  // worker only
    mutable Mutex futureMutex_;
    RequestRetryScheduler::Handle future_ GUARDED_BY(futureMutex_);
    Mutex shutdownMutex_;
    bool shutDown_ GUARDED_BY(shutdownMutex_) = false;
    std::unique_ptr<Worker> worker_;  // last: its thread starts once everything above exists
};

}  // namespace velmora
