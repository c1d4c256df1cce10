#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/event/EventBus.h"

namespace velmora {
namespace {

struct Ping {
    int value;
};

class EventBusTest : public test::DbFixture {};

TEST_P(EventBusTest, SynchronousListenersRunAtOnceAndCommitListenersOnlyAfterTheCommit) {
    EventBus bus;
    std::vector<std::string> seen;
    bus.subscribe<Ping>([&](const Ping& p) { seen.push_back("sync " + std::to_string(p.value)); });
    bus.subscribeAfterCommit<Ping>([&](const Ping& p) { seen.push_back("commit " + std::to_string(p.value)); });

    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        bus.publish(Ping{1});
        EXPECT_EQ(seen, std::vector<std::string>{"sync 1"});
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"sync 1", "commit 1"}));

    seen.clear();
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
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
    EventBus bus;
    int after = 0;
    bus.subscribe<Ping>([](const Ping&) { throw std::runtime_error("listener broke"); });
    bus.subscribe<Ping>([&](const Ping&) { ++after; });
    bus.subscribe<int>([&](const int&) { after += 100; });
    EXPECT_NO_THROW(bus.publish(Ping{1}));
    EXPECT_EQ(after, 1);
}

VELMORA_INSTANTIATE_DB_TEST(EventBusTest);

}  // namespace
}  // namespace velmora
