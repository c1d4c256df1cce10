#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "velmora/util/Mutex.h"

namespace velmora {

// The ledger executor was full (or stopped) when a connection's work was offered to it.
class LedgerExecutorFullException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs ledger calls off the I/O threads: a small pool with one serial queue per key (a connection), so the
// work of one connection runs one task at a time in submission order while connections run side by side.
// Bounded: at most `capacity` tasks wait or run at once; beyond that, submit refuses.
class LedgerExecutor {
public:
    LedgerExecutor(std::size_t threads, std::size_t capacity);
    ~LedgerExecutor();
    LedgerExecutor(const LedgerExecutor&) = delete;
    LedgerExecutor& operator=(const LedgerExecutor&) = delete;

    // False when the executor is full or stopped; the task is then dropped unrun. A task that throws is
    // logged; callers that need its error catch it themselves.
    bool submit(uint64_t key, std::function<void()> task);

    // Takes no more tasks, lets the running ones finish, drops the waiting ones and joins the threads.
    void shutdown();

    std::size_t pending() const;
    std::size_t capacity() const noexcept { return capacity_; }

private:
    void run(std::stop_token stop);

    const std::size_t capacity_;
    mutable Mutex mutex_;
    std::condition_variable_any ready_;
    std::unordered_map<uint64_t, std::deque<std::function<void()>>> queues_
        GUARDED_BY(mutex_);                              // a key is present while it has work
    std::deque<uint64_t> readyKeys_ GUARDED_BY(mutex_);  // keys with work and no task running
    std::size_t pending_ GUARDED_BY(mutex_) = 0;         // tasks waiting or running
    bool stopped_ GUARDED_BY(mutex_) = false;
    std::vector<std::jthread> threads_;
};

}  // namespace velmora
