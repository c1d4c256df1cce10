#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "velmora/util/Mutex.h"

namespace velmora {

// The node's shared pool for batches of independent checks (a block's transaction signatures): a few threads
// named "velmora-verify", created once by the runtime, that help whichever batch is waiting. The thread that
// hands in a batch works on it too and takes every item no pool thread has taken, so a batch always finishes:
// with every pool thread busy elsewhere, after stop(), or with no pool thread at all. Safe for concurrent use.
class VerificationPool {
public:
    // One thread fewer than the hardware threads, at most 7: with the caller, up to eight cores per batch.
    static std::size_t defaultThreads() noexcept;

    explicit VerificationPool(std::size_t threads = defaultThreads());
    ~VerificationPool();  // stops
    VerificationPool(const VerificationPool&) = delete;
    VerificationPool& operator=(const VerificationPool&) = delete;

    // Calls check(i) once for each i below count, on the calling thread and on as many pool threads as give
    // each at least `perThread` items, and returns once every call has returned. A check that throws counts as
    // returned; the caller's check should catch what it needs to know about.
    void forEach(std::size_t count, std::size_t perThread, const std::function<void(std::size_t)>& check);

    // No pool thread takes further work; items already taken are finished, the rest fall to their callers.
    // Waits for the pool threads to end. Idempotent.
    void stop();

    std::size_t threads() const noexcept { return size_; }

private:
    struct Batch;
    void run(const std::stop_token& stop) noexcept;

    const std::size_t size_;
    Mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::shared_ptr<Batch>> queue_ GUARDED_BY(mutex_);  // one entry per pool thread a batch asks for
    bool stopped_ GUARDED_BY(mutex_) = false;
    Mutex joinMutex_;                    // a second stop() waits for the first one's joins
    std::vector<std::jthread> threads_;  // last: started once the members above exist
};

}  // namespace velmora
