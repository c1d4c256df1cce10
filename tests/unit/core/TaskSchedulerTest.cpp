/*
 * Exercises a job scheduler with real threads and steady-clock times. Jobs write their start and
 * end times into a shared RunLog or set atomics, while the test thread blocks in a wait of up to
 * 20 s and then judges the recorded order and gaps. Timing checks mostly use lower bounds or very
 * wide upper bounds, so that a slow machine does not fail them. Objects that jobs capture by
 * reference are declared before the handle or the scheduler, because destruction runs in reverse
 * order and a run must have ended before what it uses goes away.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/core/TaskScheduler.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Start and end of each run of one job, recorded by the job itself.
class RunLog {
public:
    struct Run {
        Clock::time_point start, end;
    };
    // Records a run around `body`.
    template <class F>
    void record(F&& body) {
        const auto start = Clock::now();
        // The increment returns the number of runs now inside, so a second run that enters before
        // the first leaves sees 2 and sets the flag for good.
        const int concurrent = ++inside_;
        if (concurrent > 1) overlapped_ = true;
        // The body runs without the mutex held, so it may call count() or runs() on this same log;
        // taking the lock earlier would deadlock such a job.
        body();
        --inside_;
        std::lock_guard lock(mutex_);
        // The end is taken before the job returns to the scheduler. The scheduler's own idea of
        // the end can only be later, so a gap measured from here is never shorter than the real
        // one.
        runs_.push_back({start, Clock::now()});
        changed_.notify_all();
    }
    // Waits (at most 20 s) for `count` runs; returns whether they came.
    bool waitFor(std::size_t count) {
        // A timeout gives false instead of a hang, which lets the caller stop the test with
        // ASSERT_TRUE.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return runs_.size() >= count; });
    }
    // Hands out a copy made under the lock, so the caller can walk it while jobs go on recording.
    std::vector<Run> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::size_t count() const { return runs().size(); }
    bool overlapped() const { return overlapped_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Run> runs_;
    // Atomic because overlapping runs change these outside the mutex.
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    // Opening is permanent: a job that reaches the gate later passes straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Puts a logger that writes to memory under the given name. The drop comes first because spdlog
// throws when a name is registered twice. The ring keeps the last 64 messages, and the returned
// pointer keeps them readable after the logger is dropped.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> captureLogger(const std::string& name) {
    spdlog::drop(name);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    spdlog::register_logger(std::make_shared<spdlog::logger>(name, sink));
    return sink;
}

// Both jobs run 50 ms with a 50 ms interval. Fixed delay starts every 100 ms, so the sixth start
// comes at least 5 * 100 = 500 ms after arming. Fixed rate can start every 50 ms, so its sixth
// start is due about 250 ms after the first and must stay below 500 ms.
TEST(TaskSchedulerTest, FixedDelayCountsFromTheEndOfARunAndFixedRateFromItsStart) {
    constexpr auto kRun = 50ms;
    constexpr auto kInterval = 50ms;
    constexpr int kRuns = 6;
    TaskScheduler scheduler;
    RunLog delayed, rated;
    const auto armedAt = Clock::now();
    auto byDelay = scheduler.scheduleWithFixedDelay(
        "delayed", 0ms, kInterval, [&] { delayed.record([&] { std::this_thread::sleep_for(kRun); }); });
    auto byRate = scheduler.scheduleAtFixedRate("rated", 0ms, kInterval,
                                                [&] { rated.record([&] { std::this_thread::sleep_for(kRun); }); });
    ASSERT_TRUE(delayed.waitFor(std::size_t{kRuns}));
    ASSERT_TRUE(rated.waitFor(std::size_t{kRuns}));
    byDelay.cancel();
    byRate.cancel();

    const auto d = delayed.runs();
    const auto r = rated.runs();
    for (std::size_t i = 1; i < d.size(); ++i) EXPECT_GE(d[i].start - d[i - 1].end, kInterval) << "run " << i;
    // A run as long as its period may follow its predecessor at once, but must not begin before
    // that one has ended.
    for (std::size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i].start, r[i - 1].end) << "run " << i;
    // The delayed job loses a run's length every time; the rated one keeps its grid (about half that time).
    EXPECT_GE(d[kRuns - 1].start - armedAt, (kRuns - 1) * (kRun + kInterval));
    // Measured from the first start, not from arming, so a slow thread start does not count
    // against the rate.
    EXPECT_LT(r[kRuns - 1].start - r[0].start, (kRuns - 1) * (kRun + kInterval));
    EXPECT_FALSE(delayed.overlapped());
    EXPECT_FALSE(rated.overlapped());
}

// The first run blocks for 300 ms of a 20 ms period. If missed periods were made up, the next runs
// would all start at once. Four runs are awaited because three must follow the long one before the
// upper bound of two can fail.
TEST(TaskSchedulerTest, ALateFixedRateRunIsNotMadeUp) {
    TaskScheduler scheduler;
    RunLog log;
    std::atomic<int> calls{0};
    auto handle = scheduler.scheduleAtFixedRate("late", 0ms, 20ms, [&] {
        log.record([&] {
            if (++calls == 1) std::this_thread::sleep_for(300ms);  // misses about fifteen periods
        });
    });
    ASSERT_TRUE(log.waitFor(4));
    handle.cancel();
    const auto runs = log.runs();
    // One run right after the long one, then the period again: at most two starts in the next 30 ms.
    const auto afterLong = runs[0].end;
    int early = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) early += runs[i].start < afterLong + 30ms ? 1 : 0;
    EXPECT_GE(early, 1);
    EXPECT_LE(early, 2);
}

// Six jobs compete for five threads, each blocking at the gate. The one-hour delay keeps any of
// them from a second run, and `running` is never lowered, so it counts the jobs that have started.
TEST(TaskSchedulerTest, FiveNamedThreadsRunJobsSideBySideButNeverAJobTwiceAtOnce) {
    TaskScheduler scheduler;
    Gate gate;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> names;
    int running = 0;
    std::vector<TaskScheduler::Handle> handles;
    for (int i = 0; i < 6; ++i) {
        handles.push_back(scheduler.scheduleWithFixedDelay("blocker-" + std::to_string(i), 0ms, 1h, [&] {
            // Linux thread names hold 15 characters plus the terminator; "velmora-sched-1" fills
            // that exactly.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard lock(mutex);
                names.insert(name);
                ++running;
                changed.notify_all();
            }
            gate.pass();
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return running == 5; }));
        // The sixth job is due too but has no thread until one is free.
        EXPECT_FALSE(changed.wait_for(lock, 100ms, [&] { return running > 5; }));
        EXPECT_EQ(names, (std::set<std::string>{"velmora-sched-1", "velmora-sched-2", "velmora-sched-3",
                                                "velmora-sched-4", "velmora-sched-5"}));
    }
    gate.open();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return running == 6; }));
    }

    // A job slower than its period starts again only after it ended.
    RunLog log;
    // A 15 ms job with a 2 ms period is overdue after each run while other threads stand idle, so
    // only the scheduler's own rule keeps two runs apart.
    auto slow =
        scheduler.scheduleAtFixedRate("slow", 0ms, 2ms, [&] { log.record([] { std::this_thread::sleep_for(15ms); }); });
    ASSERT_TRUE(log.waitFor(8));
    slow.cancel();
    EXPECT_FALSE(log.overlapped());
}

TEST(TaskSchedulerTest, CancelEndsTheScheduleFromOutsideAndFromInsideTheJob) {
    TaskScheduler scheduler;

    // From outside: waits for the run in progress, then nothing more runs.
    std::atomic<bool> entered{false}, finished{false};
    std::atomic<int> outsideRuns{0};
    auto outside = scheduler.scheduleWithFixedDelay("outside", 0ms, 1ms, [&] {
        ++outsideRuns;
        entered = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    while (!entered) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(outside.active());
    // Called while the first run is still in its 100 ms sleep, so `finished` can be true on the
    // next line only if cancel waited for it.
    outside.cancel();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(outside.active());
    const int afterCancel = outsideRuns;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(outsideRuns, afterCancel);
    outside.cancel();  // again: nothing

    // From inside: the job ends its own schedule on its third run without waiting for itself.
    std::optional<TaskScheduler::Handle> inside;
    // Guards `inside`, since the job can start before emplace has stored the handle. The lock is
    // held until then, and the cancelling run has to take it first.
    std::mutex insideMutex;
    RunLog log;
    {
        std::lock_guard lock(insideMutex);
        inside.emplace(scheduler.scheduleAtFixedRate("inside", 0ms, 1ms, [&] {
            log.record([&] {
                // A run is added to the log only after its body, so a count of 2 means this is the
                // third run. It is still recorded after the cancel, which makes the total exactly
                // 3.
                if (log.count() == 2) {
                    std::lock_guard lock(insideMutex);
                    inside->cancel();
                }
            });
        }));
    }
    ASSERT_TRUE(log.waitFor(3));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.count(), 3u);
    std::lock_guard lock(insideMutex);
    EXPECT_FALSE(inside->active());

    // Dropping a handle cancels too.
    std::atomic<int> dropped{0};
    {
        // The handle dies at the end of this block, well before the 50 ms initial delay is over;
        // the 100 ms sleep then gives a surviving job time to show itself.
        auto handle = scheduler.scheduleWithFixedDelay("dropped", 50ms, 1ms, [&] { ++dropped; });
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(dropped, 0);
}

TEST(TaskSchedulerTest, StopWaitsForRunsInProgressAndStartsNoMore) {
    // Declared outside the scheduler's block so that the handle outlives the scheduler.
    std::optional<TaskScheduler::Handle> kept;
    std::atomic<bool> entered{false}, finished{false}, pendingRan{false};
    {
        TaskScheduler scheduler;
        auto running = scheduler.scheduleWithFixedDelay("running", 0ms, 1ms, [&] {
            entered = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
        kept.emplace(scheduler.scheduleWithFixedDelay("pending", 10min, 1ms, [&] { pendingRan = true; }));
        // A pending job's captures are let go at stop, even when they hold a handle of the same scheduler.
        auto inner = std::make_shared<TaskScheduler::Handle>(
            scheduler.scheduleWithFixedDelay("inner", 10min, 1ms, [&] { pendingRan = true; }));
        // A weak pointer does not keep the handle alive. Once `inner` is moved into the outer job,
        // the job's captures own it, so expiry shows that stop destroyed them.
        const std::weak_ptr<TaskScheduler::Handle> innerAlive = inner;
        auto outer = scheduler.scheduleWithFixedDelay("outer", 10min, 1ms, [inner = std::move(inner)] {});
        while (!entered) std::this_thread::sleep_for(1ms);
        const auto start = Clock::now();
        scheduler.stop();
        EXPECT_TRUE(finished);
        EXPECT_LT(Clock::now() - start, 10s);  // the pending job's long wait does not hold stop up
        EXPECT_TRUE(innerAlive.expired());
        EXPECT_TRUE(scheduler.stopped());
        EXPECT_FALSE(running.active());
        EXPECT_FALSE(kept->active());
        scheduler.stop();  // idempotent

        // Scheduling after stop does not throw: it returns a handle that is already inactive, and
        // the job never runs.
        auto late = scheduler.scheduleAtFixedRate("late", 0ms, 1ms, [&] { pendingRan = true; });
        EXPECT_FALSE(late.active());
    }
    EXPECT_FALSE(pendingRan);
    kept->cancel();  // the scheduler is gone: still safe
    kept.reset();

    // stop() from inside a job forbids further runs without waiting for itself; the destructor joins.
    RunLog log;
    {
        TaskScheduler scheduler;
        // With a 1 ms delay the 20 ms sleep leaves room for many more runs. The final count is
        // read after the destructor, so a late run would show up too.
        auto handle =
            scheduler.scheduleWithFixedDelay("stopper", 0ms, 1ms, [&] { log.record([&] { scheduler.stop(); }); });
        ASSERT_TRUE(log.waitFor(1));
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(scheduler.stopped());
    }
    EXPECT_EQ(log.count(), 1u);
}

TEST(TaskSchedulerTest, AThrowingJobIsLoggedAndKeepsItsSchedule) {
    auto sink = captureLogger("TaskScheduler");
    RunLog log;
    {
        // The inner block ends the scheduler before the captured lines are read, so no job can
        // still be logging.
        TaskScheduler scheduler;
        std::atomic<int> calls{0};
        auto handle = scheduler.scheduleWithFixedDelay("flaky", 0ms, 1ms, [&] {
            const int call = ++calls;
            // Recorded before the throw, so failing runs count as well: four runs mean the
            // schedule survived both exceptions.
            log.record([] {});
            if (call == 1) throw std::runtime_error("boom");
            // An int has no what(), so the log line must fall back to "unknown error".
            if (call == 2) throw 42;
        });
        ASSERT_TRUE(log.waitFor(4));
    }
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    // The payload is a view without a promised terminator, so the string is built from pointer and
    // length.
    for (const auto& msg : sink->last_raw())
        lines.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    // Exactly two lines: the runs that succeed log nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::pair(spdlog::level::err, std::string("Job flaky failed: boom")));
    EXPECT_EQ(lines[1], std::pair(spdlog::level::err, std::string("Job flaky failed: unknown error")));
    spdlog::drop("TaskScheduler");
}

// A zero or negative interval and an empty job are refused at the call itself, before anything is
// scheduled.
TEST(TaskSchedulerTest, RefusesSchedulesThatCannotRun) {
    TaskScheduler scheduler;
    const auto job = [] {};
    EXPECT_THROW((void)scheduler.scheduleWithFixedDelay("zero", 0ms, 0ms, job), std::invalid_argument);
    EXPECT_THROW((void)scheduler.scheduleAtFixedRate("negative", 0ms, -1ms, job), std::invalid_argument);
    EXPECT_THROW((void)scheduler.scheduleAtFixedRate("empty", 0ms, 1ms, nullptr), std::invalid_argument);
    // A negative initial delay means now.
    RunLog log;
    auto now = scheduler.scheduleWithFixedDelay("now", -5s, 1h, [&] { log.record([] {}); });
    EXPECT_TRUE(log.waitFor(1));
}

}  // namespace
}  // namespace velmora
