#include "velmora/core/VerificationPool.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "velmora/util/Loggers.h"
#include "velmora/util/QuietLog.h"

namespace velmora {

namespace {

// The batches this thread would have helped with fall to their callers.
void logEnded(const char* why) noexcept {
    try {
        logErrorQuietly(*Loggers::get("VerificationPool"), "Verification thread ended: {}", why);
    } catch (...) {
    }
}

}  // namespace

// One forEach call. Items are taken one at a time from a shared counter, so a slow item never holds up the
// rest; the caller's check is touched only for items below count, which all end before forEach returns, so a
// pool thread that picks the batch up late finds nothing left and never reaches it.
struct VerificationPool::Batch {
    Batch(const std::function<void(std::size_t)>& check, std::size_t count) : check(check), count(count) {}

    // Takes and checks items until none is left.
    void work() noexcept {
        std::size_t finished = 0;
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                check(i);
            } catch (...) {
                // The check's own business: the contract counts it as returned.
            }
            ++finished;
        }
        if (finished == 0) return;
        if (done.fetch_add(finished, std::memory_order_acq_rel) + finished == count) {
            LockGuard lock(mutex);
            allDone.notify_all();
        }
    }

    void waitForAll() {
        UniqueLock lock(mutex);
        lock.wait(allDone, [this] { return done.load(std::memory_order_acquire) == count; });
    }

    const std::function<void(std::size_t)>& check;
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    Mutex mutex;
    std::condition_variable allDone;
};

std::size_t VerificationPool::defaultThreads() noexcept {
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>(hardware, 8) - 1;
}

VerificationPool::VerificationPool(std::size_t threads) : size_(threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this](const std::stop_token& stop) { run(stop); });
    }
}

VerificationPool::~VerificationPool() { stop(); }

void VerificationPool::forEach(std::size_t count, std::size_t perThread,
                               const std::function<void(std::size_t)>& check) {
    if (count == 0) return;
    const std::size_t parts = std::clamp<std::size_t>(count / std::max<std::size_t>(perThread, 1), 1, size_ + 1);
    auto batch = std::make_shared<Batch>(check, count);
    if (parts > 1) {
        {
            LockGuard lock(mutex_);
            if (!stopped_) queue_.insert(queue_.end(), parts - 1, batch);
        }
        ready_.notify_all();
    }
    batch->work();
    batch->waitForAll();
}

void VerificationPool::stop() {
    {
        LockGuard lock(mutex_);
        stopped_ = true;
        queue_.clear();
    }
    LockGuard join(joinMutex_);
    for (auto& thread : threads_) thread.request_stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void VerificationPool::run(const std::stop_token& stop) noexcept {
    pthread_setname_np(pthread_self(), "velmora-verify");
    try {
        while (true) {
            std::shared_ptr<Batch> batch;
            {
                UniqueLock lock(mutex_);
                if (!ready_.wait(lock, stop, [this]() REQUIRES(mutex_) { return !queue_.empty(); })) return;
                batch = std::move(queue_.front());
                queue_.pop_front();
            }
            batch->work();
        }
    } catch (const std::exception& e) {
        logEnded(e.what());
    } catch (...) {
        logEnded("unknown error");
    }
}

}  // namespace velmora
