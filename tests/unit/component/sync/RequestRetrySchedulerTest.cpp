/*
 * Checks that arming a scheduler again cancels the task armed before, and that an armed action
 * goes on repeating even after a run that throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "velmora/component/sync/RequestRetryScheduler.h"

namespace velmora {
namespace {

TEST(RequestRetrySchedulerTest, ArmingAgainCancelsTheTaskArmedBefore) {
    // With a period of an hour no action comes due during the test, so the handles change through
    // arming, cancel and shutdown alone.
    RequestRetryScheduler scheduler(std::chrono::hours(1));
    const auto first = scheduler.startRequestScheduler(nullptr, [] {});
    const auto second = scheduler.startRequestScheduler(first, [] {});
    EXPECT_TRUE(first->cancelled());
    EXPECT_FALSE(second->cancelled());
    // Even without the previous handle, only the newest task stays armed.
    const auto third = scheduler.startRequestScheduler(nullptr, [] {});
    EXPECT_TRUE(second->cancelled());
    scheduler.cancel(third);
    EXPECT_TRUE(third->cancelled());
    scheduler.cancel(nullptr);
    scheduler.shutdown();
    EXPECT_TRUE(scheduler.startRequestScheduler(nullptr, [] {})->cancelled());  // nothing is armed once stopped
    EXPECT_THROW(RequestRetryScheduler(std::chrono::milliseconds(0)), std::invalid_argument);
}

TEST(RequestRetrySchedulerTest, AnArmedActionRunsAgainAfterEachRunAndAThrowingRunKeepsItArmed) {
    RequestRetryScheduler scheduler(std::chrono::milliseconds(1));
    std::atomic<int> runs{0};
    std::promise<void> third;
    const auto task = scheduler.startRequestScheduler(nullptr, [&] {
        const int n = ++runs;
        // Set on exactly the third run, because a second set_value on the same promise would
        // throw.
        if (n == 3) third.set_value();
        if (n == 1) throw std::runtime_error("first run fails");
    });
    third.get_future().wait();
    scheduler.cancel(task);
    // The action holds references to runs and third, which are destroyed before scheduler, so it
    // has to be stopped before the test returns.
    scheduler.shutdown();
    EXPECT_GE(runs.load(), 3);
}

}  // namespace
}  // namespace velmora
