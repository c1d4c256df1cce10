#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/component/network/ClockSyncStatus.h"
#include "velmora/core/TimerThread.h"

namespace spdlog {
class logger;
}

namespace velmora {

class NodeProperties;
class NtpClient;

// The network-time check: asks every server of node.ntp-servers, in order, for the time and keeps the clock
// in sync while the best absolute offset is below node.ntp-offset-threshold. Repeats itself on its own timer:
// hourly while in sync, otherwise after a back-off that doubles from 5 s to 60 s, plus up to 3 s of jitter.
// The slot loop produces nothing while the status is NOT_SYNCHRONIZED.
class ClockChecker {
public:
    static constexpr int64_t FIRST_RETRY_MS = 5000;
    static constexpr int64_t RETRY_JITTER_MS = 3000;

    // Runs `next` once, `delayMs` from now.
    using Schedule = std::function<void(int64_t delayMs, std::function<void()> next)>;

    // Without a schedule the checker runs its checks on a timer thread of its own ("velmora-ntp").
    ClockChecker(const NodeProperties& nodeProperties, NtpClient& ntpClient, Schedule schedule = {});
    ~ClockChecker();
    ClockChecker(const ClockChecker&) = delete;
    ClockChecker& operator=(const ClockChecker&) = delete;

    // The start-up operation: the first check, on the calling thread; returns once the next is scheduled. A
    // failure outside the per-server handling (the socket cannot be opened) reaches the caller.
    void init();
    // One check, as the timer runs it; schedules its successor however it ends, and rethrows a failure
    // outside the per-server handling after changing nothing.
    void check();

    ClockSyncStatus getStatus() const noexcept { return status_.load(); }
    int32_t consecutiveFailures() const noexcept { return consecutiveFailures_.load(); }

    // 5000 << (failures - 1, clamped to 0..10), capped at 60000, plus the jitter clamped to 0..3000; a fresh
    // random jitter when none is given.
    static int64_t retryDelayMs(int32_t consecutiveFailures, std::optional<int64_t> jitter = std::nullopt);

private:
    void scheduleNext();

    const NodeProperties& nodeProperties_;
    NtpClient& ntpClient_;
    std::shared_ptr<spdlog::logger> logger_;
    std::atomic<ClockSyncStatus> status_{ClockSyncStatus::SYNCHRONIZED};
    std::atomic<int32_t> consecutiveFailures_{0};
    Schedule schedule_;
    std::unique_ptr<TimerThread> timer_;  // last: stopped first, before the members its checks use go
};

}  // namespace velmora
