#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/component/network/ClockSyncStatus.h"

namespace spdlog {
class logger;
}

namespace velmora {

class ConsensusLedger;
class ConsensusProperties;
class ConsensusSync;
class PendingBlockHandler;
class TimerThread;

// The slot loop: one pass at every slot boundary of the current epoch, on a timer thread of its own. A pass does
// nothing while the clock is out of sync with network time and only nudges the synchroniser while the ledger is
// not synchronised; otherwise it re-checks a stale tip, mints a due epoch genesis, or, in this node's own slot,
// builds the slot's main block and hands it to the pending block handler. Each pass arms the next one.
class BlockProductionScheduler {
public:
    static constexpr int64_t STALE_SLOTS = 3;
    static constexpr int64_t RESCHEDULE_FALLBACK_MS = 1000;

    // Runs `next` once, `delayMs` from now.
    using Schedule = std::function<void(int64_t delayMs, std::function<void()> next)>;
    using ClockStatus = std::function<ClockSyncStatus()>;

    // Without a schedule the passes run on the scheduler's own timer thread ("velmora-slots").
    BlockProductionScheduler(ConsensusLedger& ledger, PendingBlockHandler& pendingBlockHandler, ConsensusSync& sync,
                             ClockStatus clockStatus, const ConsensusProperties& consensusProperties,
                             Schedule schedule = {});
    ~BlockProductionScheduler();
    BlockProductionScheduler(const BlockProductionScheduler&) = delete;
    BlockProductionScheduler& operator=(const BlockProductionScheduler&) = delete;

    // Arms the first pass for the next slot boundary; a failure to compute it fails the start.
    void init();
    // Cancels the armed pass, waits for a running one, and arms nothing more. Idempotent.
    void stop();

    // One pass and the re-arm; raises nothing.
    void proceedProductionLoop() noexcept;

private:
    void pass();
    void rearm() noexcept;

    ConsensusLedger& ledger_;
    PendingBlockHandler& pendingBlockHandler_;
    ConsensusSync& sync_;
    ClockStatus clockStatus_;
    const ConsensusProperties& consensusProperties_;
    std::shared_ptr<spdlog::logger> logger_;
    int64_t lastStaleCheck_ = 0;  // the loop's thread only
    std::atomic<bool> stopped_{false};
    Schedule schedule_;
    std::unique_ptr<TimerThread> timer_;  // last: stopped first, before the members its passes use go
};

}  // namespace velmora
