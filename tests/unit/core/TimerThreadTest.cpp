/*
 * Exercises a timer that holds at most one pending callback and runs it on its own named thread.
 * Callbacks append to a Trace, and the test thread waits for a number of entries before it
 * compares them, so both order and count are checked. Sleeps after the last expected entry give an
 * unwanted callback time to appear. What callbacks capture is declared before the timer they run
 * on, so the timer is destroyed first.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/core/TimerThread.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the callbacks did, in order, with a wait for the next entry.
class Trace {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Waits at most 20 s; false means the entries did not come.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return entries_.size() >= count; });
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// Reads the name the system holds for the calling thread, which is cut to 15 characters, unlike
// the full text from timer.name().
std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(TimerThreadTest, RunsOnceAfterItsDelayOnItsNamedThread) {
    Trace trace;
    // A plain variable is enough: the callback writes it before trace.add, and the test reads it
    // after waitFor, so the trace's mutex orders the two.
    Clock::time_point ranAt;
    TimerThread timer("velmora-slot-loop-timer");  // longer than a thread name holds
    EXPECT_EQ(timer.name(), "velmora-slot-loop-timer");
    EXPECT_FALSE(timer.armed());
    const auto armedAt = Clock::now();
    timer.arm(30ms, [&] {
        ranAt = Clock::now();
        trace.add(threadName());
    });
    EXPECT_TRUE(timer.armed());
    ASSERT_TRUE(trace.waitFor(1));
    EXPECT_GE(ranAt - armedAt, 30ms);
    EXPECT_EQ(trace.entries()[0], "velmora-slot-lo");
    // The entry is added while the callback is still running, so the timer must count as unarmed
    // from the moment the callback starts, not from its end.
    EXPECT_FALSE(timer.armed());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(trace.entries().size(), 1u);  // once per arm
}

// Replacement is tried both ways. From 1 h to 10 ms the thread has to wake early from its long
// wait; from 10 ms to 60 ms it must not fire at the old time.
TEST(TimerThreadTest, ArmReplacesThePendingCallbackAndCancelDropsIt) {
    Trace trace;
    TimerThread timer("replace");
    timer.arm(1h, [&] { trace.add("first"); });
    timer.arm(10ms, [&] { trace.add("second"); });  // earlier
    ASSERT_TRUE(trace.waitFor(1));
    timer.arm(10ms, [&] { trace.add("third"); });
    timer.arm(60ms, [&] { trace.add("fourth"); });  // later
    ASSERT_TRUE(trace.waitFor(2));

    timer.arm(30ms, [&] { trace.add("cancelled"); });
    // True says that a pending callback was dropped; the second call finds nothing and returns
    // false.
    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(timer.cancel());
    EXPECT_FALSE(timer.armed());
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"second", "fourth"}));
    EXPECT_THROW(timer.arm(1ms, nullptr), std::invalid_argument);
}

TEST(TimerThreadTest, ACallbackReArmsItselfAndAThrowDoesNotEndTheThread) {
    spdlog::drop("TimerThread");
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    spdlog::register_logger(std::make_shared<spdlog::logger>("TimerThread", sink));
    {
        Trace trace;
        std::atomic<int> ticks{0};
        // Declared before its value is assigned because the lambda refers to `tick` by name to arm
        // itself again. It also has to outlive the timer.
        std::function<void()> tick;
        TimerThread timer("loop");
        tick = [&] {
            const int n = ++ticks;
            trace.add("tick " + std::to_string(n));
            // Arming comes before the throw, so the second tick has already set up the third when
            // it fails. Without that order the chain would end at two.
            if (n < 4) timer.arm(1ms, tick);
            if (n == 2) throw std::runtime_error("slot failed");
        };
        timer.arm(0ms, tick);
        ASSERT_TRUE(trace.waitFor(4));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(trace.entries(), (std::vector<std::string>{"tick 1", "tick 2", "tick 3", "tick 4"}));
    }
    // Read after the timer is gone; only the second tick may have left a line.
    const auto lines = sink->last_raw();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(std::string(lines[0].payload.data(), lines[0].payload.size()), "Timer loop callback failed: slot failed");
    spdlog::drop("TimerThread");
}

TEST(TimerThreadTest, StopWaitsForARunningCallbackAndEndsTheTimer) {
    std::atomic<bool> entered{false}, finished{false}, laterRan{false};
    TimerThread timer("stopping");
    timer.arm(0ms, [&] {
        entered = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    while (!entered) std::this_thread::sleep_for(1ms);
    timer.stop();
    EXPECT_TRUE(finished);
    // An arm after stop is dropped silently, not refused with an exception.
    timer.arm(0ms, [&] { laterRan = true; });  // stopped: ignored
    EXPECT_FALSE(timer.armed());
    timer.stop();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(laterRan);

    // A long pending arm does not hold stop up, and a callback may stop its own timer.
    const auto start = Clock::now();
    {
        TimerThread idle("idle");
        idle.arm(1h, [&] { laterRan = true; });
    }
    // The idle timer was armed for an hour, so its destructor must wake the thread instead of
    // waiting for the deadline.
    EXPECT_LT(Clock::now() - start, 10s);
    Trace trace;
    {
        TimerThread self("self-stop");
        self.arm(0ms, [&] {
            // Runs on the timer's own thread, so stop must return here without joining it. The
            // "stopped" entry is added last and proves that both calls came back.
            self.stop();
            self.arm(0ms, [&] { trace.add("after stop"); });
            trace.add("stopped");
        });
        ASSERT_TRUE(trace.waitFor(1));
    }
    EXPECT_EQ(trace.entries(), std::vector<std::string>{"stopped"});
    EXPECT_FALSE(laterRan);
}

}  // namespace
}  // namespace velmora
