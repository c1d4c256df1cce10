#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/util/Mutex.h"

namespace velmora {

// The node's shared pool for periodic jobs: POOL_SIZE threads named "velmora-sched-1".."velmora-sched-5".
// A job never runs twice at once; a job that throws is logged (logger "TaskScheduler") and keeps its schedule.
// stop() lets no further run start and waits for the runs in progress; the destructor stops.
class TaskScheduler {
    struct Core;
    struct Task;

public:
    static constexpr std::size_t POOL_SIZE = 5;
    using Job = std::function<void()>;

    // One armed job. Cancels it when destroyed; safe to outlive the scheduler.
    class [[nodiscard]] Handle {
    public:
        Handle() noexcept;
        Handle(Handle&& other) noexcept;
        Handle& operator=(Handle&& other) noexcept;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle();

        // No further run starts. Waits for a run in progress unless called from inside that run; idempotent.
        void cancel() noexcept;
        // True while further runs may start: neither cancelled nor stopped with the scheduler.
        bool active() const noexcept;

    private:
        friend class TaskScheduler;
        Handle(std::shared_ptr<Core> core, std::shared_ptr<Task> task) noexcept;
        std::shared_ptr<Core> core_;
        std::shared_ptr<Task> task_;
    };

    TaskScheduler();
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // First run after `initialDelay`, each next one `delay` after the previous run ended.
    Handle scheduleWithFixedDelay(std::string name, std::chrono::milliseconds initialDelay,
                                  std::chrono::milliseconds delay, Job job);
    // First run after `initialDelay`, each next one `period` after the previous one was due to start. A run
    // that is late by a whole period or more restarts the grid from its own start: missed runs are dropped,
    // never made up back to back.
    Handle scheduleAtFixedRate(std::string name, std::chrono::milliseconds initialDelay,
                               std::chrono::milliseconds period, Job job);
    // Both throw std::invalid_argument for a delay or period that is not positive, or an empty job. A negative
    // initial delay counts as none. Once stopped they arm nothing and return an inactive handle.

    // Idempotent. Called from inside a job it only forbids further runs: a run cannot wait for itself.
    void stop();
    bool stopped() const noexcept;

private:
    Handle schedule(std::string name, std::chrono::milliseconds initialDelay, std::chrono::milliseconds interval,
                    bool fixedRate, Job job);

    std::shared_ptr<Core> core_;
    Mutex joinMutex_;  // a second stop() waits for the first one's joins
    std::vector<std::jthread> threads_ GUARDED_BY(joinMutex_);
};

}  // namespace velmora
