#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/core/TimerThread.h"
#include "velmora/util/Mutex.h"

namespace spdlog {
class logger;
}

namespace velmora {

class NodeProperties;

// The timer that repeats unanswered synchronisation requests, on its own thread "velmora-sync-retry": one action
// at a time, node.sync-expiry ms after arming and then the same delay after each run ends. Arming a new action
// cancels the previous one; a run under way is not interrupted. Safe from any thread.
class RequestRetryScheduler {
public:
    class Task {
    public:
        bool cancelled() const noexcept { return cancelled_.load(); }

    private:
        friend class RequestRetryScheduler;
        std::atomic<bool> cancelled_{false};
    };
    using Handle = std::shared_ptr<Task>;

    explicit RequestRetryScheduler(const NodeProperties& properties);
    explicit RequestRetryScheduler(std::chrono::milliseconds period);
    RequestRetryScheduler(const RequestRetryScheduler&) = delete;
    RequestRetryScheduler& operator=(const RequestRetryScheduler&) = delete;
    ~RequestRetryScheduler();

    // Cancels `previous` (when set), arms `action` and returns its handle. After shutdown nothing is armed and the
    // returned handle is cancelled already.
    Handle startRequestScheduler(const Handle& previous, std::function<void()> action);
    // No further run of the task starts; a run under way finishes. Null does nothing.
    void cancel(const Handle& task) noexcept;
    // Drops every armed task and ends the thread. Idempotent.
    void shutdown();

    std::chrono::milliseconds period() const noexcept { return period_; }

private:
    void fire(const Handle& task, const std::shared_ptr<std::function<void()>>& action);

    const std::chrono::milliseconds period_;
    std::shared_ptr<spdlog::logger> logger_;
    Mutex mutex_;
    Handle current_ GUARDED_BY(mutex_);
    bool stopped_ = false;
    TimerThread timer_;  // last: its thread starts once the members above exist
};

}  // namespace velmora
