/*
 * Checks a clock that reads system time unless it is pinned to a fixed value or given a custom
 * source, and that it can be switched between these while other threads read it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "velmora/util/Clock.h"

namespace velmora {
namespace {

TEST(Clock, SystemFixedAdvancedAndCustomReadings) {
    Clock clock;
    const int64_t before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int64_t read = clock.nowMillis();
    EXPECT_GE(read, before);
    EXPECT_LT(read - before, 60000);

    clock.setFixed(1789992000000);
    EXPECT_EQ(clock.nowMillis(), 1789992000000);
    EXPECT_EQ(clock.nowMillis(), 1789992000000);
    clock.advance(15000);
    EXPECT_EQ(clock.nowMillis(), 1789992015000);

    int64_t ticks = 0;
    clock.setSource([&ticks] { return ++ticks; });
    EXPECT_EQ(clock.nowMillis(), 1);
    EXPECT_EQ(clock.nowMillis(), 2);
    clock.advance(10);  // pins the current reading first
    // Taking the reading to pin uses up the third tick, so the result is 3 + 10 = 13 and not 2 +
    // 10.
    EXPECT_EQ(clock.nowMillis(), 13);

    // An empty source puts the clock back on system time.
    clock.setSource({});
    EXPECT_GE(clock.nowMillis(), before);
    // 5 lies far below before, so the check that follows fails if the pin is still in force.
    clock.setFixed(5);
    clock.useSystem();
    EXPECT_GE(clock.nowMillis(), before);
}

TEST(Clock, ReadersOnOtherThreadsWhileATestRepinsIt) {
    Clock clock;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&stop, &clock] {
            while (!stop.load()) (void)clock.nowMillis();
        });
    }
    for (int i = 0; i < 200; ++i) {
        clock.setFixed(i);
        clock.setSource([i] { return static_cast<int64_t>(i); });
        clock.useSystem();
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& t : readers) t.join();
    // No reading has one right value here; the test is about finishing without a crash, or without
    // a report under a thread sanitizer.
    SUCCEED();
}

TEST(Clock, TwoClocksAreIndependent) {
    Clock first;
    Clock second;
    first.setFixed(1000);
    second.setFixed(2000);
    first.advance(5);
    EXPECT_EQ(first.nowMillis(), 1005);
    EXPECT_EQ(second.nowMillis(), 2000);
    second.useSystem();
    EXPECT_EQ(first.nowMillis(), 1005);
    EXPECT_GT(second.nowMillis(), 2000);
}

}  // namespace
}  // namespace velmora
