/*
 * Spreads keyed tasks over a fixed set of threads without running two tasks of one key together.
 * submit appends to the key's queue and marks a new key ready; a worker takes the front key, runs
 * one task outside the lock, then puts the key back if more work waits. A key is therefore in
 * readyKeys_ or with one worker, not both, and that keeps its tasks in order.
 */
#include "velmora/network/transport/LedgerExecutor.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "velmora/util/Loggers.h"

namespace velmora {

// Zero threads or zero capacity is raised to one.
LedgerExecutor::LedgerExecutor(std::size_t threads, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        threads_.emplace_back([this](std::stop_token stop) {
            pthread_setname_np(pthread_self(), "velmora-ledger");
            run(stop);
        });
}

LedgerExecutor::~LedgerExecutor() { shutdown(); }

bool LedgerExecutor::submit(uint64_t key, std::function<void()> task) {
    {
        LockGuard lock(mutex_);
        // Running tasks count too: with capacity 2, one running and one waiting, the next is
        // refused.
        if (stopped_ || pending_ >= capacity_) return false;
        auto [it, absent] = queues_.try_emplace(key);
        it->second.push_back(std::move(task));
        ++pending_;
        // A present key is ready or running already; its worker puts it back while it has work.
        if (!absent) return true;
        readyKeys_.push_back(key);
    }
    ready_.notify_one();
    return true;
}

void LedgerExecutor::shutdown() {
    {
        LockGuard lock(mutex_);
        if (stopped_ && threads_.empty()) return;
        stopped_ = true;
        // With one task running and three waiting, pending_ drops from 4 to 1, and the worker
        // takes off the last.
        for (auto& [key, queue] : queues_) {
            // A running task's key stays until its worker is done; only the waiting tasks go.
            pending_ -= queue.size();
            queue.clear();
        }
        readyKeys_.clear();
    }
    // Done without the lock, because a worker needs it to finish its bookkeeping before it can be
    // joined.
    for (auto& thread : threads_) thread.request_stop();
    ready_.notify_all();
    threads_.clear();  // joins
}

std::size_t LedgerExecutor::pending() const {
    LockGuard lock(mutex_);
    return pending_;
}

void LedgerExecutor::run(std::stop_token stop) {
    UniqueLock lock(mutex_);
    while (true) {
        ready_.wait(lock, stop, [this]() REQUIRES(mutex_) { return stopped_ || !readyKeys_.empty(); });
        if (stopped_ || stop.stop_requested()) return;
        const uint64_t key = readyKeys_.front();
        readyKeys_.pop_front();
        auto& queue = queues_.at(key);
        std::function<void()> task = std::move(queue.front());
        // The key stays in the map even if its queue is now empty, so a submit during the run does
        // not make it ready for a second worker.
        queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            Loggers::get("LedgerExecutor")->error("Ledger task failed: {}", e.what());
        } catch (...) {
            Loggers::get("LedgerExecutor")->error("Ledger task failed");
        }
        task = nullptr;  // its captures go before the next task of the key may start
        lock.lock();
        --pending_;
        const auto it = queues_.find(key);
        if (it == queues_.end()) continue;
        if (it->second.empty()) {
            queues_.erase(it);
        } else if (!stopped_) {
            // Goes to the back, so a key with a long queue gives the other ready keys a turn after
            // each task.
            readyKeys_.push_back(key);
            ready_.notify_one();
        }
    }
}

}  // namespace velmora
