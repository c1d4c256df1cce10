/*
 * Runs an action once per period on a timer until its handle is cancelled, a newer action replaces
 * it or the scheduler shuts down. Each firing arms the next one, and the mutex guards which task
 * is current, so at most one task keeps repeating.
 */
#include "velmora/component/sync/RequestRetryScheduler.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "velmora/property/NodeProperties.h"
#include "velmora/util/Loggers.h"

namespace velmora {

RequestRetryScheduler::RequestRetryScheduler(const NodeProperties& properties)
    : RequestRetryScheduler(std::chrono::milliseconds(properties.getSyncExpiry())) {}

RequestRetryScheduler::RequestRetryScheduler(std::chrono::milliseconds period)
    : period_(period), logger_(Loggers::get("RequestRetryScheduler")), timer_("velmora-sync-retry") {
    if (period_.count() <= 0) throw std::invalid_argument("The retry period must be positive");
}

RequestRetryScheduler::~RequestRetryScheduler() { shutdown(); }

RequestRetryScheduler::Handle RequestRetryScheduler::startRequestScheduler(const Handle& previous,
                                                                           std::function<void()> action) {
    if (!action) throw std::invalid_argument("The retry action is empty");
    auto task = std::make_shared<Task>();
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    LockGuard lock(mutex_);
    if (previous) previous->cancelled_.store(true);
    if (current_) current_->cancelled_.store(true);
    // After shutdown the caller still gets a non-null handle, but it is already cancelled and
    // nothing is armed.
    if (stopped_) {
        task->cancelled_.store(true);
        return task;
    }
    current_ = task;
    timer_.arm(period_, [this, task, shared] { fire(task, shared); });
    return task;
}

void RequestRetryScheduler::fire(const Handle& task, const std::shared_ptr<std::function<void()>>& action) {
    // The action runs without the mutex, so it may itself start or cancel a task; a cancel
    // arriving after this check does not interrupt it, but prevents the re-arming below.
    if (task->cancelled()) return;
    try {
        (*action)();
    } catch (const std::exception& e) {
        logger_->error("Retry task failed: {}", e.what());
    } catch (...) {
        logger_->error("Retry task failed");
    }
    // Re-armed under the lock, and only while still the current task: a newer arming must not be replaced.
    LockGuard lock(mutex_);
    if (!stopped_ && current_ == task && !task->cancelled()) {
        timer_.arm(period_, [this, task, action] { fire(task, action); });
    }
}

void RequestRetryScheduler::cancel(const Handle& task) noexcept {
    if (!task) return;
    LockGuard lock(mutex_);
    task->cancelled_.store(true);
    // A handle that was already replaced is only flagged, leaving the newer task's timer running.
    if (current_ == task) {
        timer_.cancel();
        current_.reset();
    }
}

void RequestRetryScheduler::shutdown() {
    {
        LockGuard lock(mutex_);
        stopped_ = true;
        if (current_) current_->cancelled_.store(true);
        current_.reset();
    }
    // Stopped after the lock is released, because a fire() in progress needs the mutex to finish.
    timer_.stop();
}

}  // namespace velmora
