#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/core/VerificationPool.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Each item is checked exactly once, whatever the pool size, the batch size and the share per thread; the work
// spreads to the pool's threads only when each gets its share.
TEST(VerificationPoolTest, EveryItemIsCheckedOnceOnTheCallerAndAsManyThreadsAsHaveTheirShare) {
    struct Case {
        std::size_t threads, count, perThread;
        bool spreads;
    } cases[] = {
        {0, 100, 1, false}, {3, 0, 1, false},   {3, 1, 8, false},   {3, 15, 8, false},
        {3, 64, 8, true},   {1, 1000, 8, true}, {4, 1000, 0, true}, {7, 333, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items, " << c.perThread);
        VerificationPool pool(c.threads);
        EXPECT_EQ(pool.threads(), c.threads);
        std::vector<std::atomic<int>> calls(c.count);
        std::mutex mutex;
        std::set<std::string> names;
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> helped = false;
        pool.forEach(c.count, c.perThread, [&](std::size_t i) {
            ++calls[i];
            if (std::this_thread::get_id() != caller) {
                helped = true;
                std::lock_guard lock(mutex);
                names.insert(threadName());
            } else if (c.spreads) {
                // The caller holds on to its first item until a pool thread has taken one.
                for (int wait = 0; wait < 5000 && !helped; ++wait) std::this_thread::sleep_for(1ms);
            }
        });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i], 1) << i;
        EXPECT_EQ(helped.load(), c.spreads);
        for (const auto& name : names) EXPECT_EQ(name, "velmora-verify");
    }
    // The default: with the caller, up to eight threads, and never fewer than the caller alone.
    EXPECT_EQ(VerificationPool::defaultThreads(),
              std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8) - 1);
}

// Several threads hand in batches at once on one small pool: every batch gets every item checked exactly once,
// a check that throws only ends its own call, and no batch waits for another's.
TEST(VerificationPoolTest, ConcurrentBatchesEachFinishWithTheirOwnItems) {
    VerificationPool pool(2);
    constexpr std::size_t kCallers = 6;
    constexpr std::size_t kRounds = 40;
    constexpr std::size_t kItems = 97;
    std::atomic<int> wrong = 0;
    {
        std::vector<std::jthread> callers;
        for (std::size_t t = 0; t < kCallers; ++t) {
            callers.emplace_back([&, t] {
                for (std::size_t round = 0; round < kRounds; ++round) {
                    std::vector<int> calls(kItems, 0);  // each item's slot is written by one thread only
                    pool.forEach(kItems, 4, [&](std::size_t i) {
                        ++calls[i];
                        if ((i + t + round) % 13 == 0) throw std::runtime_error("a check that fails");
                    });
                    for (int n : calls) {
                        if (n != 1) ++wrong;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Stop while a batch runs: the items the pool threads hold finish, the rest fall to the caller, and the batch
// ends complete; after the stop every batch runs on its caller alone.
TEST(VerificationPoolTest, StopWhileABatchRunsLetsItFinishOnItsCaller) {
    VerificationPool pool(3);
    constexpr std::size_t kItems = 200;
    std::vector<std::atomic<int>> calls(kItems);
    std::promise<void> started;
    std::atomic<bool> signalled = false;
    std::thread::id caller;
    std::atomic<int> afterStopOnPool = 0;
    std::atomic<bool> stopped = false;
    auto batch = std::async(std::launch::async, [&] {
        caller = std::this_thread::get_id();
        pool.forEach(kItems, 1, [&](std::size_t i) {
            if (!signalled.exchange(true)) started.set_value();
            ++calls[i];
            if (stopped && std::this_thread::get_id() != caller) ++afterStopOnPool;
            std::this_thread::sleep_for(1ms);
        });
    });
    started.get_future().wait();
    pool.stop();  // returns once the pool threads have ended
    stopped = true;
    ASSERT_EQ(batch.wait_for(10s), std::future_status::ready);
    batch.get();
    for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(calls[i], 1) << i;
    EXPECT_EQ(afterStopOnPool, 0);

    std::set<std::thread::id> seen;
    std::mutex mutex;
    pool.forEach(64, 1, [&](std::size_t) {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
    pool.stop();  // idempotent
}

}  // namespace
}  // namespace velmora
