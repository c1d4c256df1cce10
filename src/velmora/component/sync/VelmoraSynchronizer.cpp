/*
 * Finds out whether the local tip is still on the network's chain and starts or ends catch-ups
 * accordingly. Outside events queue steps on one worker thread, so steps do not overlap. A check
 * asks the active promoters about the tip and repeats on a timer: one that knows the tip leads to
 * a catch-up through CatchUpSteps, while a quorum that does not gets the current epoch latched as
 * failed. status_ set to PROCESSING keeps a second check from starting, and an exception leaving a
 * step ends the session as NOT_SYNCHRONIZED.
 */
#include "velmora/component/sync/VelmoraSynchronizer.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <typeinfo>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/DBChecker.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/component/sync/CatchUpSteps.h"
#include "velmora/component/sync/SyncSession.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/TempBlockService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/Clock.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

namespace {

// Used for text that comes from peers: it is cut and sanitised before it reaches the log. Shorter
// text is kept whole.
std::string firstTen(const std::string& text) { return LogText::sanitize(text.substr(0, 10)); }

}  // namespace

// Puts the unqualified type name before the message, so a std::runtime_error with the text "no
// tip" reads "runtime_error: no tip". With an empty message only the name is left.
std::string VelmoraSynchronizer::errorText(const std::exception& e) {
    std::string name = boost::core::demangle(typeid(e).name());
    const auto colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    const std::string message = e.what();
    return message.empty() ? name : name + ": " + message;
}

// One thread running steps one at a time in the order handed in.
class VelmoraSynchronizer::Worker {
public:
    explicit Worker(std::function<void(const Step&, const std::stop_token&)> run)
        : run_(std::move(run)), thread_([this](std::stop_token stop) { loop(stop); }) {}

    ~Worker() { interrupt(); }

    bool submit(Step step) {
        {
            LockGuard lock(mutex_);
            if (!accepting_) return false;
            queue_.push_back(std::move(step));
        }
        // The worker and a caller waiting in finish share this condition variable, so waking just
        // one of them could reach the wrong one.
        wake_.notify_all();
        return true;
    }

    // Takes no new steps and waits for the queued ones; false when they have not all run within `grace`.
    bool finish(std::chrono::milliseconds grace) {
        UniqueLock lock(mutex_);
        accepting_ = false;
        wake_.notify_all();
        // An empty queue is not enough, as the last step may still be running; ended_ covers a
        // loop that has already left, for which nothing more will happen.
        return wake_.wait_for(lock, grace, [this]() REQUIRES(mutex_) { return (queue_.empty() && !busy_) || ended_; });
    }

    // Drops the queued steps, tells the running one to stop, and joins.
    void interrupt() {
        {
            LockGuard lock(mutex_);
            accepting_ = false;
            queue_.clear();
        }
        thread_.request_stop();
        wake_.notify_all();
        // A step that ends up here runs on the worker thread itself, and a thread cannot join
        // itself.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void loop(const std::stop_token& stop) {
        pthread_setname_np(pthread_self(), "velmora-sync");
        while (true) {
            Step step;
            {
                UniqueLock lock(mutex_);
                wake_.wait(lock, stop, [this]() REQUIRES(mutex_) { return !queue_.empty() || !accepting_; });
                // Closing the queue only ends the loop once it is empty, which lets finish drain
                // the remaining steps; a stop request ends it at once, whatever is still queued.
                if (stop.stop_requested() || queue_.empty()) break;
                step = std::move(queue_.front());
                queue_.pop_front();
                // Set under the same lock as the pop, so finish cannot see an empty queue and an
                // idle worker while a step is in hand.
                busy_ = true;
            }
            // Runs without the lock, so a step can submit further steps and other threads can
            // queue theirs meanwhile.
            run_(step, stop);
            {
                LockGuard lock(mutex_);
                busy_ = false;
            }
            wake_.notify_all();
        }
        LockGuard lock(mutex_);
        ended_ = true;
        busy_ = false;
        wake_.notify_all();
    }

    std::function<void(const Step&, const std::stop_token&)> run_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Step> queue_ GUARDED_BY(mutex_);
    bool accepting_ GUARDED_BY(mutex_) = true;
    bool busy_ GUARDED_BY(mutex_) = false;
    bool ended_ GUARDED_BY(mutex_) = false;
    // The thread enters loop as soon as it is constructed and uses the members above, so they have
    // to exist before it.
    std::jthread thread_;  // last
};

VelmoraSynchronizer::VelmoraSynchronizer(const Collaborators& collaborators)
    : c_(collaborators),
      logger_(Loggers::get("VelmoraSynchronizer")),
      catchUpSteps_(collaborators.catchUp),
      tipCheck_(collaborators.nodeProperties.getTipCheckTimeout(), collaborators.nodeProperties.getSyncExpiry()),
      worker_(
          std::make_unique<Worker>([this](const Step& step, const std::stop_token& stop) { guarded(step, stop); })) {}

VelmoraSynchronizer::~VelmoraSynchronizer() { shutdown(); }

// Runs on the worker thread, where an escaping exception would end the process. The outer try is
// there because the failure handling can throw as well; logging that second failure is guarded
// once more.
void VelmoraSynchronizer::guarded(const Step& step, const std::stop_token& stop) noexcept {
    try {
        try {
            step(stop);
            return;
        } catch (const std::exception& e) {
            logger_->error("Sync task failed: {}", LogText::sanitize(errorText(e)));
        } catch (...) {
            logger_->error("Sync task failed: unknown error");
        }
        syncFailed();
    } catch (const std::exception& e) {
        try {
            logger_->error("Sync failure step failed: {}", LogText::sanitize(errorText(e)));
        } catch (...) {
        }
    } catch (...) {
    }
}

bool VelmoraSynchronizer::submit(Step step) {
    if (!step) throw std::invalid_argument("An empty sync step");
    return worker_->submit(std::move(step));
}

// The target is the highest height known from any source, so it is not below the tip. With tip
// #1000, a session target of #1500, a block seen at #1530 and rows up to #1500, it is 1530. Staged
// rows are queried only while PROCESSING.
SyncProgress VelmoraSynchronizer::progress() const {
    SyncProgress progress;
    progress.status = status_.load();
    progress.tipHeight = c_.blockManager.lastBlock()->getHeight();
    int64_t highestStaged = 0;
    if (progress.status == SyncStatus::PROCESSING) {
        progress.stagedBlocks = c_.tempBlockService.countAbove(progress.tipHeight);
        highestStaged = c_.tempBlockService.maxHeight().value_or(0);
    }
    progress.targetHeight =
        std::max({progress.tipHeight, c_.syncSession.targetHeight().value_or(0), catchUp_.seenAhead(), highestStaged});
    return progress;
}

void VelmoraSynchronizer::onApplicationEvent() { prepareDB(c_.nodeConfigurator.getConfig().getMode()); }

void VelmoraSynchronizer::prepareDB(SyncMode syncMode, std::stop_token stop) {
    status_.store(SyncStatus::PROCESSING);
    c_.dbChecker.prepareDB(syncMode, std::move(stop));
    // beginSession starts a session under the same lock. A catch-up begun while the database was
    // being prepared therefore keeps the status at PROCESSING instead of being overwritten with
    // SYNCHRONIZED.
    LockGuard lock(mutex_);
    status_.store(c_.syncSession.isActive() ? SyncStatus::PROCESSING : SyncStatus::SYNCHRONIZED);
}

void VelmoraSynchronizer::eventSyncMode(SyncMode syncMode) {
    const SyncMode stored = c_.nodeConfigurator.getConfig().getMode();
    if (stored == syncMode) {
        logger_->debug("Sync mode is already {} \u2014 nothing to re-validate", toString(syncMode));
        return;
    }
    c_.nodeConfigurator.setMode(syncMode);
    logger_->info("Sync mode {} -> {}: validating the stored epochs for the new mode (sync thread)", toString(stored),
                  toString(syncMode));
    // Validation is queued because it can take long and must not overlap a sync step. The stop
    // token is passed down so that shutdown can interrupt it.
    submit([this, syncMode](std::stop_token stop) { prepareDB(syncMode, std::move(stop)); });
}

void VelmoraSynchronizer::shutdown(std::chrono::milliseconds grace) {
    // Held for the whole shutdown, so a second caller returns only after the first has finished,
    // not while the worker is still running.
    LockGuard lock(shutdownMutex_);
    if (shutDown_) return;
    shutDown_ = true;
    stopping_.store(true);
    cancelRetry();
    // Closes the queue and gives queued steps the grace period; from then on submit returns false,
    // so a late timer tick adds nothing. The interrupt below follows in either case, as it is what
    // joins the thread.
    if (!worker_->finish(grace)) {
        logger_->warn("Sync thread still busy after 60 s \u2014 interrupting it");
    }
    worker_->interrupt();
}

void VelmoraSynchronizer::checkLastBlock(std::optional<int64_t> heightAhead) {
    LockGuard lock(mutex_);
    // Recorded before the status test, so a block seen during a running catch-up still raises the
    // target that progress reports.
    if (heightAhead) catchUp_.sawBlockAhead(*heightAhead);
    const SyncStatus status = status_.load();
    logger_->debug("Velmora in status: {}", toString(status));
    if (status == SyncStatus::PROCESSING || c_.chainIntegrity.isCorrupt()) return;
    // Set under the lock before the step is queued, so of several threads reporting a block at
    // once only one starts a check. The tip is taken now, not when the step runs.
    status_.store(SyncStatus::PROCESSING);
    std::shared_ptr<const Block> tip = c_.blockManager.lastBlock();
    submit([this, tip](std::stop_token) { startStep(tip); });
}

void VelmoraSynchronizer::startStep(const std::shared_ptr<const Block>& block) {
    // The timer is armed before the first request goes out, so a request that nobody answers is
    // repeated.
    restartTipCheck(block);
    checkBlock(*block, false);
}

void VelmoraSynchronizer::restartTipCheck(std::shared_ptr<const Block> block) {
    tipCheck_.restart(c_.clock.nowMillis());
    armRetry([this, block = std::move(block)] { tipCheckRetry(block); });
}

void VelmoraSynchronizer::tipCheckRetry(std::shared_ptr<const Block> block) {
    // At most one retry waits in the queue: a worker held up for several periods runs one, not a burst.
    if (retryQueued_.exchange(true)) return;
    const bool queued = submit([this, block](std::stop_token) {
        // Cleared before the step does its work, so a tick arriving during a long run can queue
        // the next one.
        retryQueued_.store(false);
        retryStep(block);
    });
    // The step was not taken and cannot clear the flag itself; left set, it would make every later
    // tick return early.
    if (!queued) retryQueued_.store(false);
}

void VelmoraSynchronizer::retryStep(const std::shared_ptr<const Block>& block) {
    // While a catch-up runs, the same timer serves it: a tick repeats the page request instead of
    // asking about the tip.
    if (c_.syncSession.isActive()) {
        if (CatchUpSteps* catchUp = catchUpSteps_.load()) catchUp->retryPage();
        return;
    }
    const int64_t now = c_.clock.nowMillis();
    const TipCheckWatch::Decision decision = tipCheck_.retry(now);
    if (decision == TipCheckWatch::Decision::GIVE_UP) {
        if (status_.load() == SyncStatus::PROCESSING) {
            const int64_t seconds = (now - tipCheck_.startedAt()) / 1000;
            logger_->warn(
                "Tip #{} check: no promoter answered in {} s ({} requests, {} promoter peer(s) registered, {} "
                "connection(s)) \u2014 back to SYNCHRONIZED; the next live block ahead of the tip re-triggers the "
                "check",
                block->getHeight(), seconds, tipCheck_.retries(),
                nodeInfoList(c_.epochService.promotersPublicKeys()).size(), c_.networkApiService.getConnectionSize());
            // checkLastBlock returns early while the status is PROCESSING, so without this step
            // back a later block ahead could not start a new check.
            status_.store(SyncStatus::SYNCHRONIZED);
        }
        // Giving up ends the waiting period, not the checking: a new period starts and the
        // promoters are asked again, quietly, as loud requires PROCESSING.
        tipCheck_.restart(now);
        checkBlock(*block, false);
        return;
    }
    checkBlock(*block, decision == TipCheckWatch::Decision::RETRY_LOUD && status_.load() == SyncStatus::PROCESSING);
}

void VelmoraSynchronizer::checkBlock(const Block& block, bool loud) {
    // Registered before any request is sent, so the corroborator already knows which hash the
    // answers are about.
    corroborator_.expect(block.getHash());
    const std::vector<NodeInfo> peers = nodeInfoList(c_.epochService.promotersPublicKeys());
    if (peers.empty()) {
        if (loud) {
            logger_->info("No promoter peer registered to check tip #{} ({} connection(s) open) \u2014 retrying",
                          block.getHeight(), c_.networkApiService.getConnectionSize());
        } else {
            logger_->debug("No promoter peers available to check tip {}", block.getHash());
        }
        // Nothing has been sent; the armed timer brings the next attempt.
        return;
    }
    if (loud) {
        logger_->info("Tip #{} check: no answer yet after {} period(s) \u2014 asking {} promoter peer(s) again",
                      block.getHeight(), tipCheck_.retries(), peers.size());
    }
    for (const NodeInfo& peer : peers) {
        c_.networkApiService.sendToAddress(std::make_shared<const BlockAvailabilityRequest>(block.getHash()), peer);
    }
}

// Keys without a known address are left out, so the result can be shorter than the promoter list.
// Quorums are therefore counted on the keys, not on this list.
std::vector<NodeInfo> VelmoraSynchronizer::nodeInfoList(const std::vector<std::string>& keys) const {
    std::vector<NodeInfo> peers;
    for (const std::string& key : keys) {
        if (auto info = c_.addressesHolder.nodeInfoByUid(key)) peers.push_back(std::move(*info));
    }
    return peers;
}

int32_t VelmoraSynchronizer::rollbackQuorum() const {
    return ConsensusProperties::bftQuorum(static_cast<int32_t>(c_.epochService.promotersPublicKeys().size()));
}

void VelmoraSynchronizer::onBlockAvailabilityResponse(std::shared_ptr<const BlockAvailabilityResponse> response,
                                                      std::optional<std::string> peerId) {
    if (!response) return;
    // Judged here as well as on the worker: one from outside the active set is let go at once, not held in the
    // worker's queue, where a flood of them would pile up while the worker is busy.
    if (!fromActivePromoter(*response, peerId, c_.epochService.promotersPublicKeys())) return;
    submit([this, response = std::move(response), peerId = std::move(peerId)](std::stop_token) {
        handleBlockAvailabilityResponse(*response, peerId);
    });
}

bool VelmoraSynchronizer::fromActivePromoter(const BlockAvailabilityResponse& response,
                                             const std::optional<std::string>& peerId,
                                             const std::vector<std::string>& keys) const {
    // A true result means peerId is set, and handleBlockAvailabilityResponse dereferences it on
    // that ground.
    if (peerId && std::find(keys.begin(), keys.end(), *peerId) != keys.end()) return true;
    logger_->warn("Ignoring availability response for {} from {}: not an active promoter", firstTen(response.getHash()),
                  peerId ? firstTen(*peerId) : "an unauthenticated channel");
    return false;
}

void VelmoraSynchronizer::handleBlockAvailabilityResponse(const BlockAvailabilityResponse& response,
                                                          const std::optional<std::string>& peerId) {
    // Read again here because the active set can change while the answer waits in the queue.
    const std::vector<std::string> keys = c_.epochService.promotersPublicKeys();
    if (!fromActivePromoter(response, peerId, keys)) return;
    if (!response.isKnown()) {
        const int32_t count = corroborator_.report(response.getHash(), *peerId);
        const int32_t quorum = ConsensusProperties::bftQuorum(static_cast<int32_t>(keys.size()));
        // With a quorum of 5, a count of 1 to 4 is logged and waits for more, 0 passes silently,
        // and 5 goes on to the latch. A single promoter that does not know the tip therefore
        // changes nothing.
        if (count < quorum) {
            if (count > 0) {
                logger_->warn("Tip unknown to {}/{} promoters; awaiting corroboration before rollback", count, quorum);
            }
            return;
        }
        cancelRetry();
        corroborator_.reset();
        const auto genesis = c_.blockManager.lastGenesisBlock();
        logger_->error("Tip unknown to a quorum of {} promoters \u2014 this node is on a dead fork at epoch #{}",
                       quorum, genesis->getEpochIndex());
        c_.blockManager.latchFailedEpoch(*genesis);
        return;
    }
    // A latched chain takes part in no catch-up.
    if (c_.chainIntegrity.isCorrupt()) return;
    // One promoter that knows the tip is enough to start a catch-up; the answers of the others
    // arrive while it is active and end here.
    if (c_.syncSession.isActive()) return;
    cancelRetry();
    corroborator_.reset();
    status_.store(SyncStatus::PROCESSING);
    // An answer without a genesis block makes this node's own newest one the target.
    const GenesisBlockMessage genesis = response.getGenesisBlock()
                                            ? *response.getGenesisBlock()
                                            : MessageUtil::ofBlock(*c_.blockManager.lastGenesisBlock());
    if (CatchUpSteps* catchUp = catchUpSteps_.load()) {
        catchUp->initSync(genesis);
    } else {
        // Nobody is there to run a catch-up, so the PROCESSING set above is taken back; otherwise
        // checkLastBlock would stay blocked.
        status_.store(SyncStatus::SYNCHRONIZED);
    }
}

void VelmoraSynchronizer::onEpochResponse(std::shared_ptr<const EpochResponseMessage> response,
                                          std::optional<std::string> peerId) {
    if (!response) return;
    // Unwanted answers are dropped on the calling thread, before they can take up room in the
    // queue. The queued step loads the pointer again, as it may have changed by then.
    if (CatchUpSteps* catchUp = catchUpSteps_.load(); !catchUp || !catchUp->takesAnswerFrom(peerId)) return;
    submit([this, response = std::move(response), peerId = std::move(peerId)](std::stop_token) {
        if (CatchUpSteps* catchUp = catchUpSteps_.load()) catchUp->handleEpochResponse(*response, peerId);
    });
}

// The final status is not PROCESSING, so the next block ahead can start a new check.
void VelmoraSynchronizer::syncFailed() {
    c_.syncSession.clear();
    cancelRetry();
    status_.store(SyncStatus::NOT_SYNCHRONIZED);
    logger_->error("Sync is FAILED");
}

void VelmoraSynchronizer::beginSession(SyncMode syncMode, std::shared_ptr<const GenesisBlock> target) {
    LockGuard lock(mutex_);
    c_.syncSession.init(syncMode, std::move(target));
}

void VelmoraSynchronizer::armRetry(std::function<void()> action) {
    // Replacing the handle and cancelling the old action happen under one lock, so two threads
    // arming at once cannot leave a timer running whose handle is lost.
    LockGuard lock(futureMutex_);
    future_ = c_.requestRetryScheduler.startRequestScheduler(future_, std::move(action));
}

void VelmoraSynchronizer::cancelRetry() noexcept {
    LockGuard lock(futureMutex_);
    c_.requestRetryScheduler.cancel(future_);
    future_.reset();
}

bool VelmoraSynchronizer::retryArmed() const {
    LockGuard lock(futureMutex_);
    // A handle alone proves nothing: after its shutdown the scheduler hands out handles that are
    // cancelled from the start.
    return future_ && !future_->cancelled();
}

// True for the tip itself or its direct successor. With tip #200, a #201 naming the tip's hash as
// predecessor counts, while #202 or another block at #200 does not.
bool VelmoraSynchronizer::isInSync(const Block& block) const {
    const auto tip = c_.blockManager.lastBlock();
    if (block.getHash() == tip->getHash()) return true;
    return block.getHeight() == tip->getHeight() + 1 && block.getPreviousHash() == tip->getHash();
}

}  // namespace velmora
