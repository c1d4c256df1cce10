#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/core/sync/VelmoraLock.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // generous bound for things that must happen

// Waits (bounded) until a writer is queued on the lock.
bool waitForQueuedWriter(const VelmoraLock& lock) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (lock.queuedWriters() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(VelmoraLockTest, WriterReentersBothSidesAndReleasesToWaiters) {
    VelmoraLock lock;
    lock.getWriteLock().lock();
    lock.getWriteLock().lock();  // nested write-side operation
    lock.getReadLock().lock();   // read-side operation under the write side
    EXPECT_TRUE(lock.getWriteLock().isHeldByCurrentThread());

    auto other = std::async(std::launch::async, [&] {
        WriteGuard guard(lock);
        return lock.getWriteLock().isHeldByCurrentThread();
    });
    ASSERT_TRUE(waitForQueuedWriter(lock));
    lock.getReadLock().unlock();
    lock.getWriteLock().unlock();
    EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout) << "writer got in before the last release";
    lock.getWriteLock().unlock();
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_FALSE(lock.getWriteLock().isHeldByCurrentThread());
}

TEST(VelmoraLockTest, WriteThenReadBlocksOtherReadersUntilReleased) {
    VelmoraLock lock;
    std::latch readerStarted(1);
    std::future<void> reader;
    {
        WriteGuard write(lock);
        {
            ReadGuard read(lock);  // must not block on our own write hold
            EXPECT_EQ(lock.readHoldCount(), 1);
        }
        reader = std::async(std::launch::async, [&] {
            readerStarted.count_down();
            ReadGuard guard(lock);
        });
        readerStarted.wait();
        EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "reader entered under a writer";
    }
    EXPECT_EQ(reader.wait_for(kBound), std::future_status::ready);
}

TEST(VelmoraLockTest, ReentrantReadDoesNotWaitForQueuedWriter) {
    VelmoraLock lock;
    std::latch firstReadTaken(1);
    std::promise<void> writerQueued;
    auto reader = std::async(std::launch::async, [&] {
        ReadGuard outer(lock);
        firstReadTaken.count_down();
        writerQueued.get_future().wait();
        ReadGuard inner(lock);  // a queued writer must not make this wait (it would wait for us)
        return lock.readHoldCount();
    });
    firstReadTaken.wait();
    auto writer = std::async(std::launch::async, [&] { WriteGuard guard(lock); });
    ASSERT_TRUE(waitForQueuedWriter(lock));
    writerQueued.set_value();
    ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready) << "re-entrant read deadlocked";
    EXPECT_EQ(reader.get(), 2);
    EXPECT_EQ(writer.wait_for(kBound), std::future_status::ready);
}

TEST(VelmoraLockTest, FreshReaderStepsBackForQueuedWriter) {
    VelmoraLock lock;
    lock.getReadLock().lock();
    auto writer = std::async(std::launch::async, [&] { WriteGuard guard(lock); });
    ASSERT_TRUE(waitForQueuedWriter(lock));
    auto reader = std::async(std::launch::async, [&] { ReadGuard guard(lock); });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    lock.getReadLock().unlock();
    EXPECT_EQ(writer.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(reader.wait_for(kBound), std::future_status::ready);
}

// A release wakes one queued writer when only writers wait and everyone when readers wait too, and a writer's
// nested read wakes no one: either way every queued thread gets its turn.
TEST(VelmoraLockTest, EveryQueuedThreadGetsInWhicheverWayItIsWoken) {
    for (const bool withReaders : {false, true}) {
        SCOPED_TRACE(withReaders ? "writers and readers" : "writers only");
        VelmoraLock lock;
        std::atomic<int> done{0};
        std::vector<std::future<void>> queued;
        lock.getWriteLock().lock();
        const auto queue = [&](int writers, int readers) {
            for (int i = 0; i < writers; ++i) {
                queued.push_back(std::async(std::launch::async, [&] {
                    WriteGuard write(lock);
                    { ReadGuard nested(lock); }
                    ++done;
                }));
            }
            for (int i = 0; i < readers; ++i) {
                queued.push_back(std::async(std::launch::async, [&] {
                    ReadGuard read(lock);
                    ++done;
                }));
            }
            const auto deadline = std::chrono::steady_clock::now() + kBound;
            while (lock.queuedWriters() < writers || lock.queuedReaders() < readers) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
            return true;
        };
        ASSERT_TRUE(queue(6, withReaders ? 3 : 0));
        lock.getWriteLock().unlock();
        for (auto& f : queued) ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(done.load(), withReaders ? 9 : 6);
    }
}

TEST(VelmoraLockTest, UpgradeFromReadIsRefused) {
    VelmoraLock lock;
    {
        ReadGuard read(lock);
        EXPECT_THROW(lock.getWriteLock().lock(), std::logic_error);
        EXPECT_EQ(lock.readHoldCount(), 1);  // the read hold survives the refusal
    }
    // Downgrade then upgrade is refused as well: the thread holds only the read side again.
    lock.getWriteLock().lock();
    lock.getReadLock().lock();
    lock.getWriteLock().unlock();
    EXPECT_THROW(lock.getWriteLock().lock(), std::logic_error);
    lock.getReadLock().unlock();
    // Nothing is left held: another thread can write.
    auto writer = std::async(std::launch::async, [&] { WriteGuard guard(lock); });
    EXPECT_EQ(writer.wait_for(kBound), std::future_status::ready);
}

TEST(VelmoraLockTest, UnbalancedReleaseThrows) {
    VelmoraLock lock;
    EXPECT_THROW(lock.getReadLock().unlock(), std::logic_error);
    EXPECT_THROW(lock.getWriteLock().unlock(), std::logic_error);
}

TEST(VelmoraLockTest, ManyThreadsKeepCounterConsistent) {
    VelmoraLock lock;
    int64_t counter = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    WriteGuard w(lock);
                    ReadGuard r(lock);
                    ++counter;
                } else {
                    ReadGuard r(lock);
                    ReadGuard again(lock);
                    [[maybe_unused]] volatile int64_t seen = counter;
                }
            }
        });
    }
    threads.clear();
    int64_t expected = 0;
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 2000; ++i)
            if ((i + t) % 3 == 0) ++expected;
    EXPECT_EQ(counter, expected);
}

TEST(VelmoraLockTest, InnerOperationsCheckTheHoldOfTheCallingThread) {
    VelmoraLock lock;
    EXPECT_FALSE(lock.isHeldByCurrentThread());
    EXPECT_THROW(lock.requireHeld("Reading"), std::logic_error);
    EXPECT_THROW(lock.requireWriteHeld("Commit"), std::logic_error);
    {
        ReadGuard read(lock);
        EXPECT_TRUE(lock.isHeldByCurrentThread());
        EXPECT_NO_THROW(lock.requireHeld("Reading"));
        try {
            lock.requireWriteHeld("Commit");
            ADD_FAILURE() << "the read side passed for the write side";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Commit needs the write side of the chain lock");
        }
    }
    {
        WriteGuard write(lock);
        EXPECT_NO_THROW(lock.requireWriteHeld("Commit"));
        // Another thread does not inherit this thread's hold.
        std::thread([&] { EXPECT_THROW(lock.requireHeld("Reading"), std::logic_error); }).join();
    }
    // Two locks are independent: holding one is no hold of the other.
    VelmoraLock other;
    WriteGuard write(lock);
    EXPECT_THROW(other.requireWriteHeld("Commit"), std::logic_error);
}

TEST(VelmoraLockTest, TasksRunAfterTheLastHoldOfTheThreadIsReleased) {
    VelmoraLock lock;
    std::vector<std::string> log;
    lock.runAfterRelease([&] { log.push_back("at once"); });
    EXPECT_EQ(log, std::vector<std::string>{"at once"});
    log.clear();
    {
        WriteGuard write(lock);
        {
            ReadGuard read(lock);
            lock.runAfterRelease([&] { log.push_back(lock.isHeldByCurrentThread() ? "held" : "first"); });
        }
        {
            WriteGuard again(lock);
            lock.runAfterRelease([&] {
                log.push_back("second");
                // A task may take the lock again; what it queues runs when it lets go.
                WriteGuard inside(lock);
                lock.runAfterRelease([&] { log.push_back("third"); });
            });
            lock.runAfterRelease([] { throw std::runtime_error("dropped"); });
        }
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(lock.isHeldByCurrentThread());
}

}  // namespace
}  // namespace velmora
