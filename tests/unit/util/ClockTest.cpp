#include "velmora/util/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(Clock, SystemFixedAdvancedAndCustomReadings) {
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t read = Clock::nowMillis();
    EXPECT_GE(read, before);
    EXPECT_LT(read - before, 60000);

    Clock::setFixed(1789992000000);
    EXPECT_EQ(Clock::nowMillis(), 1789992000000);
    EXPECT_EQ(Clock::nowMillis(), 1789992000000);
    Clock::advance(15000);
    EXPECT_EQ(Clock::nowMillis(), 1789992015000);

    int64_t ticks = 0;
    Clock::setSource([&ticks] { return ++ticks; });
    EXPECT_EQ(Clock::nowMillis(), 1);
    EXPECT_EQ(Clock::nowMillis(), 2);
    Clock::advance(10);  // pins the current reading first
    EXPECT_EQ(Clock::nowMillis(), 13);

    Clock::setSource({});
    EXPECT_GE(Clock::nowMillis(), before);
    Clock::setFixed(5);
    Clock::useSystem();
    EXPECT_GE(Clock::nowMillis(), before);
}

TEST(Clock, ReadersOnOtherThreadsWhileATestRepinsIt) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&stop] {
            while (!stop.load()) (void)Clock::nowMillis();
        });
    }
    for (int i = 0; i < 200; ++i) {
        Clock::setFixed(i);
        Clock::setSource([i] { return static_cast<int64_t>(i); });
        Clock::useSystem();
    }
    stop = true;
    for (auto& t : readers) t.join();
    SUCCEED();
}

}  // namespace
}  // namespace velmora
