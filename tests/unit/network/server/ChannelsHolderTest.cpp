/*
 * Exercises the registry of peer connections: who is admitted, who receives messages and when the
 * search for further peers runs. Tests register a peer's ends.in and use ends.out as the far side
 * of the same connection. Registering a first peer, losing one, findNewPeer() and onServerReady()
 * can set off a search. Its progress is read from the dial count and from retries(), which rises
 * when a pass ends without a connection. Searches and deliveries run beside the test thread, so
 * results are awaited with eventually() and the absence of a result is checked after a short
 * sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "network/server/PeerNetworkSupport.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/network/transport/ByteCountingHandler.h"

namespace velmora {
namespace {

using namespace test;
using namespace std::chrono_literals;

class ChannelsHolderTest : public RegistryWorld {};

// Two kinds of duplicate are refused: a known identity on a new connection, and a known connection
// under a new identity. In both cases the first registration wins, and a refused connection gets
// no NODE_INFO_KEY, so later lookups cannot take it for a member.
TEST_F(ChannelsHolderTest, RegistersEachIdentityOnceAndLeavesRefusedConnectionsAlone) {
    auto a = peer(1);
    auto b = peer(2);
    ASSERT_TRUE(holder->addChannel(a.ends.in, a.info));
    EXPECT_TRUE(holder->hasChannel(*a.ends.in));

    // Same identity on another connection: refused, untouched and still open.
    EXPECT_FALSE(holder->addChannel(b.ends.in, a.info));
    EXPECT_FALSE(b.ends.in->attr(ChannelsHolder::NODE_INFO_KEY).get());
    EXPECT_FALSE(holder->hasChannel(*b.ends.in));
    EXPECT_TRUE(b.ends.in->isActive());

    // The same connection again: refused without a second line.
    EXPECT_FALSE(holder->addChannel(a.ends.in, b.info));
    EXPECT_EQ(a.ends.in->attr(ChannelsHolder::NODE_INFO_KEY).get(), a.info);
    EXPECT_EQ(log->startingWith("debug " + a.ends.in->remoteAddress() + " connected, operating peers count: 1").size(),
              1u);
    // Counts debug lines of any content, so a refusal that logged under another wording would show
    // up here as well.
    EXPECT_EQ(log->startingWith("debug ").size(), 1u);
    EXPECT_EQ(holder->size(), 1);
    EXPECT_EQ(holder->getNodesInfo(), std::vector<NodeInfo>{a.info});
    EXPECT_EQ(holder->getNodeInfoByChannelId(a.ends.in->id()), a.info);
    EXPECT_FALSE(holder->getNodeInfoByChannelId(b.ends.in->id()));
}

TEST_F(ChannelsHolderTest, OneNodeReachedTwoWaysIsRegisteredTwiceWhenItsIdentitiesDiffer) {
    const std::string uid = peerUid(7);
    struct Case {
        const char* name;
        NodeInfo second;
        bool registered;
    };
    const NodeInfo first(uid, NetworkAddress("127.0.0.1", 9199));
    for (const Case& c : {Case{"another port", NodeInfo(uid, NetworkAddress("127.0.0.1", 45000)), true},
                          Case{"another host text", NodeInfo(uid, NetworkAddress("localhost", 9199)), true},
                          Case{"equal in every field", first, false}}) {
        SCOPED_TRACE(c.name);
        auto inbound = peer(1);
        auto outbound = peer(2);
        ASSERT_TRUE(holder->addChannel(inbound.ends.in, first));
        EXPECT_EQ(holder->addChannel(outbound.ends.in, c.second), c.registered);
        EXPECT_EQ(holder->size(), c.registered ? 2 : 1);
        holder->remove(inbound.ends.in);
        // In the last case this connection was never registered; removing it must leave the
        // registry intact all the same.
        holder->remove(outbound.ends.in);
        EXPECT_EQ(holder->size(), 0);
    }
}

// Both nodes must pick the same survivor without talking to each other, so the choice rests on the
// uids, which both know. If our uid is the smaller one, the connection we dialled stays; otherwise
// the one we accepted stays. For example, with the peer at "03ff..." an ACCEPTED connection gives
// way to a later DIALLED one. Two connections of the same origin give the rule nothing to choose
// by, and the earlier one stays.
TEST_F(ChannelsHolderTest, OfTwoConnectionsBetweenTwoNodesTheOneTheSmallerUidDialledStays) {
    using Origin = ChannelsHolder::Origin;
    const std::string& own = ledger->nodeKeyHolder->getPublicKeyAsHexString();
    // The two texts bracket the node's own key: it has to sort strictly between them as a string,
    // which the assertion confirms before any case relies on it.
    const std::string below = "02" + std::string(64, '0');
    const std::string above = "03" + std::string(64, 'f');
    ASSERT_TRUE(below < own && own < above);
    struct Case {
        const char* name;
        // A reference to below or above, which both outlive the table.
        const std::string& peerUid;
        Origin first;
        Origin second;
        bool secondKept;
    };
    for (const Case& c : {
             Case{"own uid smaller, own dial second", above, Origin::ACCEPTED, Origin::DIALLED, true},
             Case{"own uid smaller, own dial first", above, Origin::DIALLED, Origin::ACCEPTED, false},
             Case{"peer uid smaller, peer dial second", below, Origin::DIALLED, Origin::ACCEPTED, true},
             Case{"peer uid smaller, peer dial first", below, Origin::ACCEPTED, Origin::DIALLED, false},
             Case{"both accepted", below, Origin::ACCEPTED, Origin::ACCEPTED, false},
             Case{"both dialled", above, Origin::DIALLED, Origin::DIALLED, false},
         }) {
        SCOPED_TRACE(c.name);
        const NodeInfo info(c.peerUid, NetworkAddress("127.0.0.1", 9300));
        auto first = peer(1);
        auto second = peer(2);
        ASSERT_TRUE(holder->addChannel(first.ends.in, info, c.first));
        // True here means that the second connection has replaced the first. The size stays 1
        // either way, so the two hasChannel checks are what tell which one is registered.
        EXPECT_EQ(holder->addChannel(second.ends.in, info, c.second), c.secondKept);
        EXPECT_EQ(holder->size(), 1);
        EXPECT_EQ(holder->hasChannel(*second.ends.in), c.secondKept);
        EXPECT_EQ(holder->hasChannel(*first.ends.in), !c.secondKept);
        EXPECT_EQ(holder->getNodesInfo(), std::vector<NodeInfo>{info});
        // The one let go is left to the idle rule, not closed.
        EXPECT_TRUE(first.ends.in->isActive() && second.ends.in->isActive());
        // Re-offering the one kept changes nothing.
        const auto& kept = c.secondKept ? second.ends.in : first.ends.in;
        EXPECT_FALSE(holder->addChannel(kept, info, c.secondKept ? c.second : c.first));
        EXPECT_TRUE(holder->hasChannel(*kept));
        // Both are removed, whichever was kept, because the next case needs an empty registry to
        // have its first connection admitted.
        holder->remove(first.ends.in);
        holder->remove(second.ends.in);
        ASSERT_EQ(holder->size(), 0);
    }
}

// Traffic is checked in both directions. What ends.out writes arrives at the node and feeds the
// byte count; what the holder sends leaves through ends.in and lands in the peer's own journal as
// "peer msg 3".
TEST_F(ChannelsHolderTest, SendsAndCountsOnlyOnRegisteredConnections) {
    auto registered = peer(1);
    auto unregistered = peer(2);
    ASSERT_TRUE(holder->addChannel(registered.ends.in, registered.info));
    // Gives the connection a node info without registering it. Neither the byte count nor send()
    // may accept this mark as membership.
    unregistered.ends.in->attr(ChannelsHolder::AD_HOC_KEY).set(AdHocRequest{unregistered.info, nullptr});

    // Nothing read yet on either side.
    EXPECT_FALSE(holder->bytesReadFrom(registered.info));
    registered.ends.out->write(NewClient(numbered(1)));
    unregistered.ends.out->write(NewClient(numbered(2)));
    // Waits for both messages, so the missing count of the unregistered peer further down cannot
    // be explained by bytes that have not arrived yet.
    ASSERT_TRUE(nodeJournal.waitFor(2));
    ASSERT_TRUE(eventually([&] { return holder->bytesReadFrom(registered.info).has_value(); }));
    EXPECT_EQ(holder->bytesReadFrom(registered.info), ByteCountingHandler::bytesReadFrom(*registered.ends.in));
    EXPECT_FALSE(holder->bytesReadFrom(unregistered.info));

    EXPECT_TRUE(holder->send(std::make_shared<NewClient>(numbered(3)), registered.info));
    EXPECT_FALSE(holder->send(std::make_shared<NewClient>(numbered(4)), unregistered.info));
    ASSERT_TRUE(registered.journal->waitFor(1));
    EXPECT_EQ(registered.journal->entries(), std::vector<std::string>{"peer msg 3"});
    // A message that must not arrive cannot be awaited, so a wrongly sent one gets 100 ms to show
    // up.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(unregistered.journal->entries().empty());
}

TEST_F(ChannelsHolderTest, BroadcastReachesEveryRegisteredConnectionAndNothingElse) {
    // With no members this must simply do nothing. Message 1 must not be kept for later members
    // either: a and b see message 2 alone.
    holder->broadcast(std::make_shared<NewClient>(numbered(1)));

    auto a = peer(1);
    auto b = peer(2);
    auto outsider = peer(3);
    ASSERT_TRUE(holder->addChannel(a.ends.in, a.info));
    ASSERT_TRUE(holder->addChannel(b.ends.in, b.info));
    holder->broadcast(std::make_shared<NewClient>(numbered(2)));
    for (const Peer* p : {&a, &b}) {
        ASSERT_TRUE(p->journal->waitFor(1));
        EXPECT_EQ(p->journal->entries(), std::vector<std::string>{"peer msg 2"});
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(outsider.journal->entries().empty());
}

TEST_F(ChannelsHolderTest, AClosedMemberLeavesByItselfAndTheSearchRestarts) {
    // Dials succeed in this test, so a pass ends after its dial and no retry adds to the dial
    // count.
    dialler->connects = [](const NetworkAddress&) { return true; };
    properties.setRootNodes({"127.0.0.1:1"});
    properties.init();
    auto a = peer(1);
    auto b = peer(2);
    auto c = peer(3);
    // The first registration starts the only search; its dial waits until all three are in.
    dialler->hold();
    for (const Peer* p : {&a, &b, &c}) ASSERT_TRUE(holder->addChannel(p->ends.in, p->info));
    ASSERT_TRUE(eventually([&] { return dialler->count() == 1; }));
    dialler->release();
    std::this_thread::sleep_for(300ms);

    // Enough peers: nothing to do.
    holder->findNewPeer();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(dialler->count(), 1u);

    // The far side hangs up and the test never calls remove(): the holder has to notice the close
    // itself. Falling from three peers to two starts a new search, seen as the second dial.
    a.ends.out->close();
    ASSERT_TRUE(eventually([&] { return holder->size() == 2; }));
    EXPECT_FALSE(holder->hasChannel(*a.ends.in));
    EXPECT_FALSE(holder->getNodeInfoByChannelId(a.ends.in->id()));
    ASSERT_TRUE(eventually([&] { return dialler->count() == 2; }));
}

TEST_F(ChannelsHolderTest, ConcurrentTriggersStartOneSearch) {
    properties.setRootNodes({"127.0.0.1:1"});
    properties.init();
    // Keeps the search from finishing while the eight threads trigger it; otherwise a late trigger
    // could rightly start a second one.
    dialler->hold();
    {
        // A jthread joins when it is destroyed, so all eight calls have returned by the end of
        // this block.
        std::vector<std::jthread> callers;
        for (int i = 0; i < 8; ++i) callers.emplace_back([this] { holder->findNewPeer(); });
    }
    ASSERT_TRUE(eventually([&] { return dialler->count() == 1; }));
    dialler->release();
    // No rule lets dials succeed here, so the pass ends in a retry. The dial count is read right
    // after that, while the search is still in its pause.
    ASSERT_TRUE(eventually([&] { return retries() == 1; }));
    EXPECT_EQ(dialler->count(), 1u);
}

// Five addresses are on offer, two root nodes and three from the book, but the pass must stop at
// the first one that connects. No retry may follow, since the pass succeeded.
TEST_F(ChannelsHolderTest, TheFirstSuccessfulDialEndsThePass) {
    dialler->connects = [](const NetworkAddress&) { return true; };
    properties.setRootNodes({"127.0.0.1:1", "127.0.0.1:2"});
    properties.init();
    for (int n = 1; n <= 3; ++n) book->addNodeInfo(NodeInfo(peerUid(n), NetworkAddress("127.0.0.2", n)));
    holder->onServerReady();
    ASSERT_TRUE(eventually([&] { return dialler->count() == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(dialler->count(), 1u);
    EXPECT_EQ(retries(), 0u);
}

// Who is dialled in one pass, as host:port texts.
TEST_F(ChannelsHolderTest, ATriggerWhileAPassRunsIsLookedAtWhenItEnds) {
    // The dialled connection can close (a node that dialled itself) or register before its pass has ended.
    dialler->connects = [](const NetworkAddress&) { return true; };
    properties.setRootNodes({"127.0.0.1:1"});
    properties.init();
    // Holds the first pass open inside its dial, so that the findNewPeer() below is certain to
    // arrive while a pass is running.
    dialler->hold();
    holder->onServerReady();
    ASSERT_TRUE(eventually([&] { return dialler->count() == 1; }));
    holder->findNewPeer();
    dialler->release();
    // Still no peer registered: the remembered trigger starts the next pass.
    ASSERT_TRUE(eventually([&] { return dialler->count() == 2; }));
    // One remembered trigger is worth one more pass. The count must stay at 2 although still no
    // peer has registered.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(dialler->count(), 2u);
    EXPECT_EQ(retries(), 0u);
}

TEST_F(ChannelsHolderTest, APassDialsKnownPeersAndRootNodesOnceEach) {
    const NodeInfo registered(peerUid(9), NetworkAddress("127.0.0.1", 7009));
    struct Case {
        const char* name;
        std::vector<std::string> roots;
        std::vector<NodeInfo> book;
        std::vector<NodeInfo> rejected;
        bool withRegistered;
        // A multiset, because the order of dialling does not matter here but dialling an address
        // twice does.
        std::multiset<std::string> dialled;
    };
    const NodeInfo known(peerUid(1), NetworkAddress("127.0.0.1", 7001));
    const NodeInfo twin(peerUid(2), NetworkAddress("127.0.0.1", 7001));
    const NodeInfo rejectedRoot(peerUid(3), NetworkAddress("127.0.0.1", 7003));
    for (const Case& c : {
             Case{"nothing to dial", {}, {}, {}, false, {}},
             Case{"a root that is also a known peer", {"127.0.0.1:7001"}, {known}, {}, false, {"127.0.0.1:7001"}},
             Case{"two entries at one address", {}, {known, twin}, {}, false, {"127.0.0.1:7001", "127.0.0.1:7001"}},
             Case{"a rejected root", {"127.0.0.1:7003"}, {rejectedRoot}, {rejectedRoot}, false, {"127.0.0.1:7003"}},
             Case{"a registered root by its numeric address", {"127.0.0.1:7009"}, {}, {}, true, {}},
             Case{"a registered root by host name", {"localhost:7009"}, {}, {}, true, {"localhost:7009"}},
             Case{"a registered known peer", {}, {registered}, {}, true, {}},
         }) {
        SCOPED_TRACE(c.name);
        properties.setRootNodes(c.roots);
        properties.init();
        for (const auto& info : c.book) book->addNodeInfo(info);
        for (const auto& info : c.rejected) book->markRejected(info);
        dialler->forget();
        // The retry count runs on through all the cases, so each case waits for one more than it
        // found.
        const std::size_t before = retries();
        // Lives until the end of the iteration, so the registered connection stays open during the
        // whole pass.
        std::optional<Peer> member;
        if (c.withRegistered) {
            member = peer(9);
            // Registering a first peer starts the search by itself, which is why onServerReady()
            // is called only in the other branch.
            ASSERT_TRUE(holder->addChannel(member->ends.in, registered));
        } else {
            holder->onServerReady();
        }
        ASSERT_TRUE(eventually([&] { return retries() == before + 1; }));
        std::multiset<std::string> dialled;
        for (const auto& a : dialler->dialled()) dialled.insert(a.getHost() + ":" + std::to_string(a.getPort()));
        EXPECT_EQ(dialled, c.dialled);

        // A fresh registry for the next case; the failed dials emptied the book.
        holder.reset();
        for (const auto& info : book->nodeInfoSet()) book->removeNodeInfo(info);
        holder = std::make_unique<ChannelsHolder>(properties, *book, *ledger->nodeKeyHolder, *connections,
                                                  *ledger->chainSpecHolder);
    }
}

// With no root nodes and nothing to dial, a pass still counts as unsuccessful. The first pass
// starts at once; the second has to wait for kRetryPause.
TEST_F(ChannelsHolderTest, AnUnsuccessfulPassPausesBeforeTheNext) {
    properties.setRootNodes({});
    properties.init();
    const auto start = std::chrono::steady_clock::now();
    holder->onServerReady();
    ASSERT_TRUE(eventually([&] { return retries() == 1; }));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return retries() == 2; }, ChannelsHolder::kRetryPause + 2s));
    // The 50 ms allow for polling: first is taken a little after the retry really happened, so the
    // measured gap can fall short of the full pause.
    EXPECT_GE(std::chrono::steady_clock::now() - first, ChannelsHolder::kRetryPause - 50ms);
    EXPECT_LT(first - start, 1s);
}

TEST_F(ChannelsHolderTest, ShutdownEndsASleepingSearchAndClosesWithoutSearching) {
    properties.setRootNodes({"127.0.0.1:1"});
    properties.init();
    auto a = peer(1);
    ASSERT_TRUE(holder->addChannel(a.ends.in, a.info));
    // Waits for the first failed pass, so that shutdown() meets the search in its pause and has to
    // cut it short.
    ASSERT_TRUE(eventually([&] { return retries() == 1; }));
    const std::size_t dials = dialler->count();

    const auto start = std::chrono::steady_clock::now();
    holder->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(holder->size(), 0);
    ASSERT_TRUE(eventually([&] { return closed(a); }));

    // After a shutdown neither trigger may start a search. The unchanged dial count also shows
    // that closing the last member did not, although losing a peer normally does.
    holder->findNewPeer();
    holder->onServerReady();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dialler->count(), dials);
    EXPECT_EQ(retries(), 1u);
}

TEST_F(ChannelsHolderTest, AGreetingOpensTheHandshakeWithTheNodesIdentity) {
    auto p = peer(1);
    holder->greet(p.ends.out);
    ASSERT_TRUE(eventually([&] { return greetings->greetings().size() == 1; }));
    const auto greeting = greetings->greetings().front();
    EXPECT_EQ(greeting.getExternalPort(), 9199);
    EXPECT_EQ(greeting.getUid(), ledger->nodeKeyHolder->getPublicKeyAsHexString());
    EXPECT_EQ(greeting.getChainSpecDigest(), ledger->chainSpecHolder->digest());
    EXPECT_TRUE(HandshakeAuth::isWellFormedNonce(greeting.getNonce()));
    // The nonce that was sent must also be kept on the sending connection. The attribute is found
    // by its name, so a key built here from the same text reaches the same value.
    EXPECT_EQ(p.ends.out->attr(AttributeKey<std::string>(std::string(HandshakeAuth::CLIENT_NONCE))).get(),
              greeting.getNonce());
    // Sending a greeting proves nothing about the peer. The uid counts as proven only once
    // PROVEN_UID_KEY is set, which the test does by hand in the next line.
    EXPECT_EQ(holder->provenUid(*p.ends.out), std::nullopt);
    p.ends.out->attr(ChannelsHolder::PROVEN_UID_KEY).set(p.info.getUid());
    EXPECT_EQ(holder->provenUid(*p.ends.out), p.info.getUid());
}

}  // namespace
}  // namespace velmora
