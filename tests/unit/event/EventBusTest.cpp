#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/event/EventBus.h"

namespace velmora {
namespace {

struct Ping {
    int value;
};

class EventBusTest : public test::DbFixture {};

TEST_P(EventBusTest, SynchronousListenersRunAtOnceAndCommitListenersOnlyAfterTheCommit) {
    VelmoraLock lock;
    EventBus bus(lock);
    std::vector<std::string> seen;
    bus.subscribe<Ping>([&](const Ping& p) { seen.push_back("sync " + std::to_string(p.value)); });
    bus.subscribeAfterCommit<Ping>([&](const Ping& p) { seen.push_back("commit " + std::to_string(p.value)); });

    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        bus.publish(Ping{1});
        EXPECT_EQ(seen, std::vector<std::string>{"sync 1"});
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"sync 1", "commit 1"}));

    seen.clear();
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session&) {
                                        bus.publish(Ping{2});
                                        throw std::runtime_error("roll back");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(seen, std::vector<std::string>{"sync 2"});

    seen.clear();
    bus.publish(Ping{3});  // no transaction: both at once
    EXPECT_EQ(seen, (std::vector<std::string>{"sync 3", "commit 3"}));
}

TEST_P(EventBusTest, AFailingListenerNeitherStopsTheOthersNorReachesThePublisher) {
    VelmoraLock lock;
    EventBus bus(lock);
    int after = 0;
    bus.subscribe<Ping>([](const Ping&) { throw std::runtime_error("listener broke"); });
    bus.subscribe<Ping>([&](const Ping&) { ++after; });
    bus.subscribe<int>([&](const int&) { after += 100; });
    EXPECT_NO_THROW(bus.publish(Ping{1}));
    EXPECT_EQ(after, 1);
}

// A commit under the chain lock: its listeners run once the committing thread has let go of the lock, so a
// listener that reads the chain never waits for (or runs inside) the writer.
TEST_P(EventBusTest, CommitListenersRunAfterTheChainLockIsReleased) {
    VelmoraLock lock;
    EventBus bus(lock);
    std::vector<std::string> seen;
    bus.subscribeAfterCommit<Ping>([&](const Ping& p) {
        seen.push_back("commit " + std::to_string(p.value) + (lock.isHeldByCurrentThread() ? " locked" : " free"));
    });
    bus.subscribe<int>([&](const int& v) { seen.push_back("sync " + std::to_string(v)); });
    {
        WriteGuard outer(lock);
        {
            WriteGuard inner(lock);  // re-entrant: releasing the inner hold is not the release
            db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
                bus.publish(Ping{1});
                bus.publishAfterCommit(4);  // every listener of the type waits, the synchronous one too
            });
        }
        EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"commit 1 free", "sync 4"}));

    seen.clear();
    {
        ReadGuard read(lock);
        bus.publish(Ping{2});  // no transaction, but the lock is held: after the read side goes
        EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(seen, std::vector<std::string>{"commit 2 free"});
}

// Commits on several threads: every event reaches the listener once, in the order the commits happened.
TEST_P(EventBusTest, DeferredEventsArriveInCommitOrderAcrossThreads) {
    VelmoraLock lock;
    EventBus bus(lock);
    std::mutex m;
    std::vector<int> delivered;
    bus.subscribeAfterCommit<Ping>([&](const Ping& p) {
        std::lock_guard g(m);
        delivered.push_back(p.value);
    });
    std::atomic<int> next{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                WriteGuard write(lock);
                db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { bus.publish(Ping{next++}); });
            }
        });
    }
    for (auto& w : writers) w.join();
    ASSERT_EQ(delivered.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(delivered[static_cast<std::size_t>(i)], i);
}

VELMORA_INSTANTIATE_DB_TEST(EventBusTest);

}  // namespace
}  // namespace velmora
