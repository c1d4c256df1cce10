/*
 * Runs periodic jobs on a fixed set of threads that share one queue ordered by due time.
 * schedule() queues a task; a worker takes the earliest once it is due, runs it with the mutex
 * released and queues it again for its next run. A task therefore leaves the queue while it runs,
 * which keeps a job from overlapping itself. Handles share ownership of the Core, so they can
 * still cancel after the scheduler is gone. Jobs are destroyed outside the mutex, because their
 * captures may hold handles that lock it.
 */
#include "velmora/core/TaskScheduler.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "velmora/util/Loggers.h"
#include "velmora/util/QuietLog.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<Clock::time_point, uint64_t>;  // due time, then arming order

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("TaskScheduler"); }

template <class... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) noexcept {
    logErrorQuietly(*logger(), format, std::forward<Args>(args)...);
}

}  // namespace

struct TaskScheduler::Task {
    std::string name;
    Job job;
    Clock::duration interval;
    bool fixedRate = false;
    // Guarded by Core::mutex.
    bool cancelled = false;
    // True while Core::queue holds the task; key is the position of its entry only then.
    bool queued = false;
    Key key;
    std::thread::id runner;  // the worker running it, default when idle
};

struct TaskScheduler::Core {
    Mutex mutex;
    std::condition_variable_any wake;  // workers: the queue or the stop flag changed
    std::condition_variable finished;  // a run ended
    std::map<Key, std::shared_ptr<Task>> queue GUARDED_BY(mutex);
    uint64_t sequence GUARDED_BY(mutex) = 0;
    bool stopping GUARDED_BY(mutex) = false;

    void enqueue(const std::shared_ptr<Task>& task, Clock::time_point due) REQUIRES(mutex) {
        // The sequence number makes keys unique: two tasks due at the same instant both stay in
        // the map, and the one armed first comes first.
        const Key key{due, sequence++};
        queue.emplace(key, task);
        task->key = key;
        task->queued = true;
    }
    void work(const std::stop_token& stop);
};

namespace {
// Set on the scheduler's own threads, so that stop() and cancel() from inside a job do not wait for themselves.
thread_local const void* tlsWorkerOf = nullptr;  // NOLINT: per-thread marker

void runGuarded(const std::string& name, const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (const std::exception& e) {
        logError("Job {} failed: {}", name, e.what());
    } catch (...) {
        logError("Job {} failed: {}", name, "unknown error");
    }
}
}  // namespace

void TaskScheduler::Core::work(const std::stop_token& stop) {
    UniqueLock lock(mutex);
    for (;;) {
        if (stopping || stop.stop_requested()) return;
        if (queue.empty()) {
            wake.wait(lock, stop, [&]() REQUIRES(mutex) { return stopping || !queue.empty(); });
            continue;
        }
        const Clock::time_point due = queue.begin()->first.first;
        if (Clock::now() < due) {
            // Ends early when a sooner task arrives: waiting for one due in 10 s, a new one due in
            // 2 s makes the predicate true and the loop starts over with it. If the front task is
            // cancelled and later ones remain, the wait may run to the old due time, and the loop
            // then looks again.
            wake.wait_until(lock, stop, due, [&]() REQUIRES(mutex) {
                return stopping || queue.empty() || queue.begin()->first.first < due;
            });
            continue;
        }
        // The extracted node keeps its key, whose due time the fixed-rate calculation needs after
        // the run.
        auto node = queue.extract(queue.begin());
        std::shared_ptr<Task> task = std::move(node.mapped());
        task->queued = false;
        // Set under the same lock that took the task off the queue, so cancel() finds it either
        // queued or running, with no gap between.
        task->runner = std::this_thread::get_id();
        lock.unlock();

        const auto start = Clock::now();
        runGuarded(task->name, task->job);
        const auto end = Clock::now();

        Job released;
        lock.lock();
        task->runner = {};
        if (!task->cancelled && !stopping) {
            // Fixed delay counts from the end of the run: ended at 105 s with a delay of 10 s,
            // next at 115 s.
            auto next = end + task->interval;
            if (task->fixedRate) {
                // Fixed rate counts from the due time: due at 100 s with a period of 10 s, a start
                // at 103 s still gives 110 s. A start at 112 s has already passed 110 s, so the
                // next is 122 s.
                next = node.key().first + task->interval;
                if (next <= start) next = start + task->interval;  // late by a whole period: no catching up
            }
            try {
                enqueue(task, next);
            } catch (const std::exception& e) {
                // Queueing allocates and may throw. The task then counts as cancelled, so active()
                // turns false and its job is released below, while the worker carries on.
                task->cancelled = true;
                logError("Job {} dropped: {}", task->name, e.what());
            }
        }
        // A job that cancelled itself could not be destroyed while running, so the worker disposes
        // of it here.
        if (task->cancelled || stopping) released = std::move(task->job);
        finished.notify_all();
        if (released) {
            lock.unlock();
            released = nullptr;  // the job's captures go outside the lock
            lock.lock();
        }
    }
}

TaskScheduler::Handle::Handle() noexcept = default;

TaskScheduler::Handle::Handle(std::shared_ptr<Core> core, std::shared_ptr<Task> task) noexcept
    : core_(std::move(core)), task_(std::move(task)) {}

TaskScheduler::Handle::Handle(Handle&& other) noexcept = default;

TaskScheduler::Handle& TaskScheduler::Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        // The job this handle held must end before another takes its place.
        cancel();
        core_ = std::move(other.core_);
        task_ = std::move(other.task_);
    }
    return *this;
}

TaskScheduler::Handle::~Handle() { cancel(); }

void TaskScheduler::Handle::cancel() noexcept {
    if (!task_) return;
    // Emptying the handle first makes a second cancel() return at once; the locals keep both
    // objects alive until the end.
    const std::shared_ptr<Core> core = std::move(core_);
    const std::shared_ptr<Task> task = std::move(task_);
    // Declared outside the locked block, so the job is destroyed after the mutex is released.
    Job released;
    {
        UniqueLock lock(core->mutex);
        task->cancelled = true;
        if (task->queued) {
            core->queue.erase(task->key);
            task->queued = false;
        }
        // Inside its own run the task would wait for itself forever, and its job is still
        // executing; work() releases it after the run.
        if (task->runner != std::this_thread::get_id()) {
            lock.wait(core->finished, [&] { return task->runner == std::thread::id{}; });
            released = std::move(task->job);
        }
    }
}

bool TaskScheduler::Handle::active() const noexcept {
    if (!task_) return false;
    LockGuard lock(core_->mutex);
    return !task_->cancelled && !core_->stopping;
}

TaskScheduler::TaskScheduler() : core_(std::make_shared<Core>()) {
    threads_.reserve(POOL_SIZE);
    try {
        for (std::size_t i = 0; i < POOL_SIZE; ++i) {
            threads_.emplace_back([core = core_.get(), i](const std::stop_token& stop) {
                tlsWorkerOf = core;
                const std::string name = "velmora-sched-" + std::to_string(i + 1);
                // Linux allows 15 characters and a terminating null in a thread name;
                // "velmora-sched-5" has exactly 15, so a two-digit number would not fit.
                pthread_setname_np(pthread_self(), name.c_str());
                try {
                    core->work(stop);
                } catch (const std::exception& e) {
                    logError("Scheduler thread {} ended: {}", name, e.what());
                } catch (...) {
                    logError("Scheduler thread {} ended", name);
                }
            });
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the threads already started
        // are stopped and joined here.
        stop();
        throw;
    }
}

TaskScheduler::~TaskScheduler() { stop(); }

TaskScheduler::Handle TaskScheduler::scheduleWithFixedDelay(std::string name, std::chrono::milliseconds initialDelay,
                                                            std::chrono::milliseconds delay, Job job) {
    return schedule(std::move(name), initialDelay, delay, false, std::move(job));
}

TaskScheduler::Handle TaskScheduler::scheduleAtFixedRate(std::string name, std::chrono::milliseconds initialDelay,
                                                         std::chrono::milliseconds period, Job job) {
    return schedule(std::move(name), initialDelay, period, true, std::move(job));
}

TaskScheduler::Handle TaskScheduler::schedule(std::string name, std::chrono::milliseconds initialDelay,
                                              std::chrono::milliseconds interval, bool fixedRate, Job job) {
    if (interval <= std::chrono::milliseconds::zero()) {
        throw std::invalid_argument("job " + name + " needs a positive " + (fixedRate ? "period" : "delay"));
    }
    if (!job) throw std::invalid_argument("job " + name + " has nothing to run");
    auto task = std::make_shared<Task>();
    task->name = std::move(name);
    task->job = std::move(job);
    task->interval = interval;
    task->fixedRate = fixedRate;
    {
        LockGuard lock(core_->mutex);
        // Checked under the lock that guards the queueing, so no task can enter the queue after
        // stop() has emptied it.
        if (core_->stopping) return Handle();
        core_->enqueue(task, Clock::now() + std::max(initialDelay, std::chrono::milliseconds::zero()));
    }
    core_->wake.notify_all();
    return Handle(core_, std::move(task));
}

void TaskScheduler::stop() {
    std::map<Key, std::shared_ptr<Task>> dropped;
    {
        LockGuard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->queue);
        // The entries have left Core::queue, so a concurrent cancel() must not try to erase them
        // there.
        for (auto& [key, task] : dropped) task->queued = false;
    }
    core_->wake.notify_all();
    for (auto& [key, task] : dropped) {
        Job released;  // the job's captures go outside the lock: they may hold handles of this scheduler
        LockGuard lock(core_->mutex);
        released = std::move(task->job);
    }
    dropped.clear();
    // The marker names the scheduler a thread belongs to, so a job on a different scheduler still
    // waits for this one's threads. After this early return, a later stop() from outside does the
    // joins.
    if (tlsWorkerOf == core_.get()) return;
    LockGuard join(joinMutex_);
    for (auto& thread : threads_) {
        // Threads joined by an earlier stop() are skipped.
        if (!thread.joinable()) continue;
        thread.request_stop();
        thread.join();
    }
}

bool TaskScheduler::stopped() const noexcept {
    LockGuard lock(core_->mutex);
    return core_->stopping;
}

}  // namespace velmora
