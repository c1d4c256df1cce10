/*
 * Tests an executor that takes tasks under a key: tasks of one key run one at a time in the order
 * submitted, while different keys may run in parallel. It also pins down the limits, namely a
 * refusal once too many tasks are pending, a refusal after shutdown, and the dropping of tasks
 * that had not started. Latches hold tasks at known points so that the outcomes do not hang on
 * lucky timing, and the polling loops give up after five seconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <vector>

#include "velmora/network/transport/LedgerExecutor.h"

namespace velmora {
namespace {

TEST(LedgerExecutorTest, EachKeyRunsInOrderOneTaskAtATime) {
    constexpr int kKeys = 8;
    constexpr int kTasks = 300;
    std::mutex mutex;
    std::map<uint64_t, std::vector<int>> seen;
    std::array<std::atomic<int>, kKeys> running{};
    std::atomic<bool> overlapped{false};
    std::latch done(kKeys * kTasks);
    {
        // Room for all 8 * 300 = 2400 tasks, so no submit is refused even if none has finished
        // yet.
        LedgerExecutor executor(4, kKeys * kTasks);
        for (int i = 0; i < kTasks; ++i) {
            for (uint64_t key = 0; key < kKeys; ++key) {
                ASSERT_TRUE(executor.submit(key, [&, key, i] {
                    // fetch_add returns the earlier value: anything but 0 means another task of
                    // this key is still between its add and its sub.
                    if (running[key].fetch_add(1) != 0) overlapped = true;
                    {
                        std::lock_guard lock(mutex);
                        seen[key].push_back(i);
                    }
                    running[key].fetch_sub(1);
                    // Counted down last, so once done.wait() returns, every append has been made
                    // and `seen` can be read without the lock.
                    done.count_down();
                }));
            }
        }
        done.wait();
    }
    EXPECT_FALSE(overlapped);
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    for (uint64_t key = 0; key < kKeys; ++key) EXPECT_EQ(seen[key], expected) << "key " << key;
}

// Run one after the other, the first task would spin out its five seconds alone and not count
// itself, leaving `finished` below 2.
TEST(LedgerExecutorTest, KeysRunSideBySide) {
    LedgerExecutor executor(2, 10);
    std::latch bothRunning(2);
    std::atomic<int> finished{0};
    for (uint64_t key : {1u, 2u}) {
        ASSERT_TRUE(executor.submit(key, [&] {
            bothRunning.count_down();
            // Returns only once the other key's task runs at the same time.
            if (bothRunning.try_wait() || [&] {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!bothRunning.try_wait() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::yield();
                    return bothRunning.try_wait();
                }()) {
                finished.fetch_add(1);
            }
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (executor.pending() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(finished.load(), 2);
}

// Capacity covers the running task too: one blocked on the latch and two waiting make 3, so the
// fourth is turned away. The single thread keeps key 2 waiting as well, which holds the count
// steady.
TEST(LedgerExecutorTest, RefusesBeyondItsCapacityAndAfterShutdown) {
    LedgerExecutor executor(1, 3);
    std::latch release(1);
    std::atomic<int> ran{0};
    ASSERT_TRUE(executor.submit(1, [&] {
        release.wait();
        ran.fetch_add(1);
    }));
    EXPECT_TRUE(executor.submit(1, [&] { ran.fetch_add(1); }));
    EXPECT_TRUE(executor.submit(2, [&] { ran.fetch_add(1); }));
    EXPECT_FALSE(executor.submit(3, [&] { ran.fetch_add(1); }));
    EXPECT_EQ(executor.pending(), 3u);
    release.count_down();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (executor.pending() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(ran.load(), 3);
    // Accepted again because the pending count has gone back to zero. The exception must stay
    // inside the executor, or it would end the test program.
    EXPECT_TRUE(executor.submit(3, [] { throw std::runtime_error("a failing task is only logged"); }));
    executor.shutdown();
    EXPECT_FALSE(executor.submit(4, [] {}));
}

TEST(LedgerExecutorTest, ShutdownDropsWaitingTasks) {
    LedgerExecutor executor(1, 10);
    std::latch started(1);
    std::latch release(1);
    std::atomic<int> ran{0};
    ASSERT_TRUE(executor.submit(1, [&] {
        started.count_down();
        release.wait();
    }));
    ASSERT_TRUE(executor.submit(1, [&] { ran.fetch_add(1); }));
    // Makes sure the first task is running and not merely queued, so that only the second is left
    // to drop.
    started.wait();
    std::thread stopper([&] { executor.shutdown(); });
    // Gives the other thread time to get into shutdown() while the only worker is still blocked;
    // released too early, the worker could take the second task first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.count_down();
    stopper.join();
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace velmora
