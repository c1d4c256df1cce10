/*
 * Measures how far the local clock is from the configured NTP servers and records whether that is
 * close enough. Each check opens the client, asks the servers in turn, closes the client, updates
 * the status and failure count, and then has scheduleNext hand the following check to schedule_.
 * The status and count are atomic, so other threads can read them during a check.
 */
#include "velmora/component/network/ClockChecker.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>
#include <utility>
#include <vector>

#include "velmora/component/network/NtpClient.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/Loggers.h"

namespace velmora {

ClockChecker::ClockChecker(const NodeProperties& nodeProperties, NtpClient& ntpClient, Schedule schedule)
    : nodeProperties_(nodeProperties),
      ntpClient_(ntpClient),
      logger_(Loggers::get("ClockChecker")),
      schedule_(std::move(schedule)) {
    // The lambda keeps a plain pointer to the timer that timer_ owns. With a caller's schedule
    // timer_ stays null, which is why the destructor tests it.
    if (!schedule_) {
        timer_ = std::make_unique<TimerThread>("velmora-ntp");
        schedule_ = [timer = timer_.get()](int64_t delayMs, std::function<void()> next) {
            timer->arm(std::chrono::milliseconds(delayMs), std::move(next));
        };
    }
}

ClockChecker::~ClockChecker() {
    if (timer_) timer_->stop();
}

void ClockChecker::init() { check(); }

void ClockChecker::check() {
    // The failure is held back until the next check is scheduled; thrown at once, it would end the
    // chain of checks.
    std::exception_ptr failure;
    try {
        std::vector<int64_t> absOffsets;
        if (!ntpClient_.isOpen()) ntpClient_.open();
        try {
            for (const std::string& server : nodeProperties_.getNtpServers()) {
                try {
                    const int64_t offset = ntpClient_.query(server).offsetMillis();
                    absOffsets.push_back(offset < 0 ? -offset : offset);
                } catch (const NtpTimeoutException&) {
                    logger_->trace("Ntp server: {} is unavailable", server);
                } catch (const std::exception& e) {
                    logger_->trace("Ntp server: {} error: {}", server, e.what());
                }
            }
        } catch (...) {
            ntpClient_.close();
            throw;
        }
        ntpClient_.close();
        if (absOffsets.empty()) {
            status_.store(ClockSyncStatus::NOT_SYNCHRONIZED);
            const int32_t failures = ++consecutiveFailures_;
            logger_->error("Clock is not synchronised: nobody answered (attempt {}, retrying shortly)", failures);
        } else {
            // One good answer is enough: offsets of -40 and 900 give 40, which is in sync under a
            // threshold of 500. An offset equal to the threshold counts as out of sync.
            const int64_t best = *std::min_element(absOffsets.begin(), absOffsets.end());
            if (best >= nodeProperties_.getNtpOffsetThreshold()) {
                status_.store(ClockSyncStatus::NOT_SYNCHRONIZED);
                ++consecutiveFailures_;
                logger_->info("Clock is not synchronised: offset {} is critical", best);
            } else {
                status_.store(ClockSyncStatus::SYNCHRONIZED);
                consecutiveFailures_.store(0);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    scheduleNext();
    if (failure) std::rethrow_exception(failure);
}

void ClockChecker::scheduleNext() {
    const int64_t delay = getStatus() == ClockSyncStatus::SYNCHRONIZED ? checkDelay(ClockSyncStatus::SYNCHRONIZED)
                                                                       : retryDelayMs(consecutiveFailures_.load());
    schedule_(delay, [this] {
        // Nothing may escape into the timer that runs this; check has already scheduled its
        // successor by the time it rethrows.
        try {
            check();
        } catch (const std::exception& e) {
            logger_->error("Network-time check failed: {}", e.what());
        } catch (...) {
            logger_->error("Network-time check failed");
        }
    });
}

int64_t ClockChecker::retryDelayMs(int32_t consecutiveFailures, std::optional<int64_t> jitter) {
    if (!jitter) {
        thread_local std::mt19937_64 engine{std::random_device{}()};
        jitter = std::uniform_int_distribution<int64_t>(0, RETRY_JITTER_MS)(engine);
    }
    // One failure gives 5000 ms, four give 40000, and five would give 80000 but are capped at
    // 60000. The clamp keeps the shift within 0 to 10, however long the failures go on.
    const int32_t exp = std::clamp<int32_t>(consecutiveFailures, 1, 11) - 1;
    const int64_t base = std::min<int64_t>(FIRST_RETRY_MS << exp, checkDelay(ClockSyncStatus::NOT_SYNCHRONIZED));
    return base + std::clamp<int64_t>(*jitter, 0, RETRY_JITTER_MS);
}

}  // namespace velmora
