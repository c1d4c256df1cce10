/*
 * Runs one pending callback at a time on a dedicated thread. arm, cancel and stop change the
 * shared state under mutex_, bump generation_ and then notify wake_; loop re-reads that state
 * after each wake-up to decide whether to idle, sleep until the deadline or fire. Callbacks run
 * and are destroyed outside mutex_, so they may call back into the timer.
 */
#include "velmora/core/TimerThread.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <utility>

#include "velmora/util/Loggers.h"
#include "velmora/util/QuietLog.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("TimerThread"); }

template <class... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) noexcept {
    logErrorQuietly(*logger(), format, std::forward<Args>(args)...);
}

}  // namespace

TimerThread::TimerThread(std::string name)
    : name_(std::move(name)), thread_([this](const std::stop_token& stop) { loop(stop); }) {
    threadId_ = thread_.get_id();
}

TimerThread::~TimerThread() { stop(); }

void TimerThread::arm(std::chrono::milliseconds delay, Callback fn) {
    if (!fn) throw std::invalid_argument("timer " + name_ + " armed with nothing to run");
    // Declared outside the locked scope so the old callback's captures are destroyed after mutex_
    // is released; a destructor among them that calls back into the timer would otherwise block on
    // it.
    Callback replaced;
    {
        LockGuard lock(mutex_);
        if (stopped_) return;
        replaced = std::move(pending_);
        pending_ = std::move(fn);
        deadline_ = Clock::now() + std::max(delay, std::chrono::milliseconds::zero());
        ++generation_;
    }
    wake_.notify_all();
}

bool TimerThread::cancel() noexcept {
    Callback dropped;
    {
        LockGuard lock(mutex_);
        dropped = std::move(pending_);
        pending_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    return static_cast<bool>(dropped);
}

void TimerThread::stop() {
    Callback dropped;
    {
        LockGuard lock(mutex_);
        stopped_ = true;
        dropped = std::move(pending_);
        pending_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    // A callback that calls stop() returns here, since a thread cannot join itself; the join is
    // left to a later stop(), such as the destructor's.
    if (std::this_thread::get_id() == threadId_) return;
    LockGuard join(joinMutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool TimerThread::armed() const noexcept {
    LockGuard lock(mutex_);
    return static_cast<bool>(pending_);
}

void TimerThread::loop(const std::stop_token& stop) {
    try {
        const std::string threadName = name_.substr(0, 15);
        pthread_setname_np(pthread_self(), threadName.c_str());
        UniqueLock lock(mutex_);
        while (!stopped_ && !stop.stop_requested()) {
            if (!pending_) {
                wake_.wait(lock, stop, [&]() REQUIRES(mutex_) { return stopped_ || static_cast<bool>(pending_); });
                continue;
            }
            if (Clock::now() < deadline_) {
                const uint64_t seen = generation_;
                // Re-arming from 10 s to 1 s changes generation_, which ends this wait early so
                // the loop sleeps towards the new deadline.
                wake_.wait_until(lock, stop, deadline_,
                                 [&]() REQUIRES(mutex_) { return stopped_ || generation_ != seen; });
                continue;
            }
            Callback fn = std::move(pending_);
            // A moved-from std::function has an unspecified state, so it is emptied explicitly for
            // armed() and the loop to read as idle.
            pending_ = nullptr;
            lock.unlock();
            try {
                fn();
            } catch (const std::exception& e) {
                logError("Timer {} callback failed: {}", name_, e.what());
            } catch (...) {
                logError("Timer {} callback failed: {}", name_, "unknown error");
            }
            fn = nullptr;  // its captures go outside the lock
            lock.lock();
        }
    } catch (const std::exception& e) {
        logError("Timer {} ended: {}", name_, e.what());
    } catch (...) {
        logError("Timer {} ended", name_);
    }
}

}  // namespace velmora
