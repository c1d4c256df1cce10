/*
 * Checks what a node does with announcements of peers: it stores new ones in its address book and
 * passes each on once per time window, unless the connection has not proven itself. The first test
 * drives the relay memory alone with made-up times. The others run a real node on loopback with
 * two hand-made peers: an announcement goes in on peer 0, the test waits until the node has
 * handled it, then counts the copies that came back at both peers.
 */
#include <gtest/gtest.h>

#include "network/handler/network/HandshakeWorld.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using namespace test;

// The same number gives an equal NodeInfo each time, so tests can name a peer by number. The key
// seed is one byte, so numbers must stay below 256 to keep the uids distinct.
NodeInfo someone(int n) { return NodeInfo(PeerKey(static_cast<uint8_t>(n)).uid, NetworkAddress("10.9.9.9", 7000 + n)); }

// The steps share one memory of two entries, so their order matters. Peer 1 returning at 1003
// pushes out 2 (seen at 1001), not 3 (seen at 1002); hence 3 is still refused at 1004 while 2
// counts as new at 1005.
TEST(RelayMemoryTest, OncePerWindowWithTheOldestGivingWayFirst) {
    RelayMemory memory(2, 1000);
    const struct {
        int peer;
        int64_t at;
        bool relayed;
    } steps[] = {
        {1, 0, true},    {1, 999, false},  // within the window
        {1, 1000, true},                   // the window has passed
        {2, 1001, true}, {3, 1002, true},  // 1 gives way to 3
        {1, 1003, true}, {3, 1004, false}, {2, 1005, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.peer) + " at " + std::to_string(s.at));
        EXPECT_EQ(memory.firstInWindow(someone(s.peer), s.at), s.relayed);
        EXPECT_LE(memory.size(), 2u);
    }
}

// Node A with two registered, proven hand-made peers that record what A sends them.
class NewClientHandlerTest : public HandshakeWorld {
protected:
    void SetUp() override {
        a = node(1);
        for (int i = 0; i < 2; ++i) {
            taps[i] = std::make_shared<MessageTap>(true);
            out[i] = a->open(a->port, std::make_shared<PipelineFactory>(a->codec.spec(
                                          std::make_shared<TestConnectionHandler>(a->journal), {taps[i]})));
            ASSERT_TRUE(out[i]);
            // Peers connect one at a time, so the caught connection at index i is the node's end
            // of out[i].
            auto in = a->catcher->waitFor(i);
            // Setting the uid by hand stands in for the handshake; without it the gate would stop
            // this peer's announcements.
            in->attr(ChannelsHolder::PROVEN_UID_KEY).set(someone(100 + i).getUid());
            ASSERT_TRUE(a->holder.addChannel(in, someone(100 + i)));
        }
    }
    // The ledger and its clock are shared by the whole suite, so a time fixed by one test must not
    // reach the next.
    void TearDown() override {
        (*ledger)->clock->useSystem();
        // The connections go before the node's event loops.
        for (auto& channel : out) channel.reset();
        a.reset();
    }
    // Sends on peer 0 and waits until A has handled it.
    void announce(const NodeInfo& info) {
        const auto arrivals = [&] {
            std::size_t n = 0;
            for (const auto& m : a->serverTap->all<NewClient>()) n += m->getNodeInfo() == info;
            return n;
        };
        // The tap keeps everything it saw, so a repeated announcement shows only as a rise over
        // the earlier count.
        const std::size_t before = arrivals();
        out[0]->write(NewClient(info));
        ASSERT_TRUE(eventually([&] { return arrivals() > before; }));
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        // The tap records a message before handing it on, so arrival is not yet handling. An empty
        // task on the same connection's strand runs only after the handlers are through.
        a->catcher->waitFor(0)->execute([done] { done->set_value(); });
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    }
    // How many announcements of `info` each peer has received, after a marker behind them has arrived.
    std::vector<std::size_t> relayedTo(const NodeInfo& info) {
        // Each call needs a fresh marker, since an old one is already in the taps and would end
        // the wait at once. It is broadcast directly, past the handlers, and follows earlier
        // relays on each connection.
        const NodeInfo marker = someone(++markers);
        a->holder.broadcast(std::make_shared<NewClient>(marker));
        std::vector<std::size_t> counts;
        for (auto& tap : taps) {
            EXPECT_TRUE(eventually([&] {
                for (const auto& m : tap->all<NewClient>()) {
                    if (m->getNodeInfo() == marker) return true;
                }
                return false;
            }));
            std::size_t n = 0;
            for (const auto& m : tap->all<NewClient>()) n += m->getNodeInfo() == info;
            counts.push_back(n);
        }
        return counts;
    }

    std::unique_ptr<TestNode> a;
    std::shared_ptr<MessageTap> taps[2];
    std::shared_ptr<Channel> out[2];
    int markers = 150;
};

TEST_F(NewClientHandlerTest, ANewPeerIsStoredAndRelayedToEveryPeerOnce) {
    const NodeInfo news = someone(3);
    announce(news);
    EXPECT_TRUE(a->addresses.hasNodeInfo(news));
    EXPECT_EQ(relayedTo(news), (std::vector<std::size_t>{1, 1}));  // the sender included

    announce(news);  // the book knows it now
    // Counts are cumulative, so a second relay would show here as 2.
    EXPECT_EQ(relayedTo(news), (std::vector<std::size_t>{1, 1}));
}

TEST_F(NewClientHandlerTest, NeitherTheNodeItselfNorAKnownPeerIsStoredOrRelayed) {
    const struct {
        const char* name;
        NodeInfo info;
    } cases[] = {{"the node itself", NodeInfo(a->uid(), NetworkAddress("127.0.0.1", a->port))},
                 {"known already", someone(4)}};
    a->addresses.addNodeInfo(someone(4));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = a->addresses.size();
        announce(c.info);
        EXPECT_EQ(a->addresses.size(), before);
        EXPECT_EQ(relayedTo(c.info), (std::vector<std::size_t>{0, 0}));
    }
}

TEST_F(NewClientHandlerTest, RelayedOncePerHourEvenWhenTheBookCannotKeepIt) {
    auto& clock = *(*ledger)->clock;
    clock.setFixed(1'700'000'000'000);
    const NodeInfo news = someone(5);
    announce(news);
    a->addresses.removeNodeInfo(news);  // a failed dial dropped it: learnt again, not relayed again
    announce(news);
    EXPECT_TRUE(a->addresses.hasNodeInfo(news));
    EXPECT_EQ(relayedTo(news), (std::vector<std::size_t>{1, 1}));

    // Removed again because a peer still in the book would not be relayed, whatever the window
    // says.
    a->addresses.removeNodeInfo(news);
    clock.advance(RelayMemory::kWindowMillis);
    announce(news);
    EXPECT_EQ(relayedTo(news), (std::vector<std::size_t>{2, 2}));

    // A full book stores nothing; the memory still ends the circling.
    for (int i = 0; a->addresses.size() < AddressesHolder::MAX_KNOWN_PEERS; ++i) {
        // One uid with a different port each time; the loop ends only because the book counts
        // these as separate entries.
        a->addresses.addNodeInfo(NodeInfo(someone(6).getUid(), NetworkAddress("10.1.0.1", i + 1)));
    }
    const NodeInfo unkept = someone(7);
    announce(unkept);
    announce(unkept);
    EXPECT_FALSE(a->addresses.hasNodeInfo(unkept));
    EXPECT_EQ(relayedTo(unkept), (std::vector<std::size_t>{1, 1}));
}

TEST_F(NewClientHandlerTest, AnUnprovenConnectionGetsOnlyTheHandshakeThrough) {
    auto tap = std::make_shared<MessageTap>(true);
    auto unproven = a->open(a->port, std::make_shared<PipelineFactory>(
                                         a->codec.spec(std::make_shared<TestConnectionHandler>(a->journal), {tap})));
    ASSERT_TRUE(unproven);
    // Index 2, as SetUp's peers took 0 and 1.
    auto in = a->catcher->waitFor(2);
    unproven->write(NewClient(someone(8)));
    unproven->write(HeartBeatMessage());
    unproven->write(ChallengeMessage("x", "y", "z"));  // a kind of the other side: passes on to the tail
    unproven->write(GreetingResponseMessage());
    // The response was written last, so once it reaches the tail the earlier messages have been
    // dealt with and the checks below need no wait.
    ASSERT_TRUE(eventually([&] { return a->serverTail->all<GreetingResponseMessage>().size() == 1; }));
    EXPECT_EQ(a->serverTail->all<HeartBeatMessage>().size(), 1u);
    EXPECT_EQ(a->serverTail->all<ChallengeMessage>().size(), 1u);
    EXPECT_FALSE(a->addresses.hasNodeInfo(someone(8)));
    EXPECT_TRUE(in->isActive());

    // The same announcement on the same connection now gets in, which shows that the missing proof
    // alone held it back.
    in->attr(ChannelsHolder::PROVEN_UID_KEY).set(someone(9).getUid());
    unproven->write(NewClient(someone(8)));
    EXPECT_TRUE(eventually([&] { return a->addresses.hasNodeInfo(someone(8)); }));
}

}  // namespace
}  // namespace velmora
