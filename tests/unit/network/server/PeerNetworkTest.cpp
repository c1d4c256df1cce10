/*
 * Checks how the network facade picks a way to reach a peer: over its registered connection if
 * there is one, otherwise by a fresh dial made just for that message. The base fixture supplies
 * the registry, the book and the recording dialler, and this one adds a second listener that real
 * dials can reach. Channels and greetings are caught at both ends of those dials, and since
 * answers come from other threads, most checks wait or poll first. The counting test ties network
 * size, connection count and bytes read to the book and the registry.
 */
#include <gtest/gtest.h>

#include <thread>

#include "network/server/PeerNetworkSupport.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/network/server/PeerNetwork.h"
#include "velmora/network/transport/ByteCountingHandler.h"
#include "velmora/network/transport/P2pRuntime.h"

namespace velmora {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The facade over the registry; a second listener on loopback stands for a peer without a registered
// connection, reached through real dials.
class PeerNetworkTest : public RegistryWorld {
protected:
    void SetUp() override {
        RegistryWorld::SetUp();
        // A fatal assertion leaves only the function it stands in, so without this check the lines
        // below would go on with parts the base never built.
        if (HasFatalFailure()) return;
        // Port 0 lets the system choose a free port; remotePeer() reads the real one back from the
        // listener.
        remote = runtime.listen(
            ListenOptions{"127.0.0.1", 0, 16, true},
            std::make_shared<PipelineFactory>(
                codec.spec(std::make_shared<TestConnectionHandler>(remoteJournal), {remoteChannels, remoteGreetings})));
        network = std::make_unique<PeerNetwork>(*holder, *connections, *book);
    }
    void TearDown() override {
        // The facade is built over the holder, the connections and the book, so it goes before the
        // base class resets those three.
        network.reset();
        // The catchers hold the channels whose pipelines hold the catchers: let go before the runtime ends.
        remoteChannels->clear();
        outChannels->clear();
        runtime.shutdown();
        RegistryWorld::TearDown();
    }

    // From here on the base fixture's supplier hands out this dialler, so the recording one sees
    // no more dials. Channels that connect are caught in outChannels, in the order the test waits
    // for them.
    void dialForReal() {
        realDialler =
            std::make_shared<P2pDialler>(runtime,
                                         std::make_shared<PipelineFactory>(codec.spec(
                                             std::make_shared<TestConnectionHandler>(outJournal), {outChannels})),
                                         true);
    }
    // Usable only after SetUp, since the port comes from the running listener.
    NodeInfo remotePeer() const { return NodeInfo(peerUid(40), NetworkAddress("127.0.0.1", remote->port())); }

    P2pRuntime runtime{2};
    std::shared_ptr<P2pListener> remote;
    Journal remoteJournal;
    Journal outJournal;
    std::shared_ptr<ChannelCatcher> remoteChannels = std::make_shared<ChannelCatcher>();
    std::shared_ptr<ChannelCatcher> outChannels = std::make_shared<ChannelCatcher>();
    std::shared_ptr<GreetingCatcher> remoteGreetings = std::make_shared<GreetingCatcher>();
    std::unique_ptr<PeerNetwork> network;
};

TEST_F(PeerNetworkTest, ARegisteredPeerGetsTheMessageOnItsConnectionWithoutADial) {
    auto p = peer(1);
    // The node's end is the one registered, so whatever the facade sends comes out in the peer's
    // journal.
    ASSERT_TRUE(holder->addChannel(p.ends.in, p.info));
    network->sendToAddress(std::make_shared<NewClient>(numbered(5)), p.info);
    ASSERT_TRUE(p.journal->waitFor(1));
    EXPECT_EQ(p.journal->entries(), std::vector<std::string>{"peer msg 5"});
    // With a dial recorded before dial() returns, a zero here rules out an extra dial alongside
    // the delivery.
    EXPECT_EQ(dialler->count(), 0u);
}

TEST_F(PeerNetworkTest, APeerWithoutOneIsDialledAdHocOnEveryCall) {
    dialForReal();
    const NodeInfo target = remotePeer();
    const std::vector<std::shared_ptr<const Message>> messages{std::make_shared<NewClient>(numbered(1)),
                                                               std::make_shared<NewClient>(numbered(2))};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        network->sendToAddress(messages[i], target);
        // The index is what proves a new dial: on the second round waitFor(1) needs a second
        // channel, which would not turn up if the first connection were used again.
        const auto out = outChannels->waitFor(i);
        ASSERT_TRUE(out);
        ASSERT_TRUE(remoteChannels->waitFor(i));
        // The pipeline sees the channel as soon as it is connected; the dial's callback marks it a moment later.
        ASSERT_TRUE(eventually([&] { return out->attr(ChannelsHolder::AD_HOC_KEY).get().has_value(); }));
        const auto request = out->attr(ChannelsHolder::AD_HOC_KEY).get();
        EXPECT_EQ(request->target, target);
        // Compares pointers, so the request must carry the very message object that was passed in,
        // not an equal copy.
        EXPECT_EQ(request->message, messages[i]);
        // The earlier ad-hoc connection is still open while the next call dials again.
        EXPECT_TRUE(out->isActive());
        EXPECT_FALSE(holder->hasChannel(*out));
    }
    // One greeting per dial, each with the node's own uid: this is how the far side learns who
    // called.
    ASSERT_TRUE(eventually([&] { return remoteGreetings->greetings().size() == 2; }));
    for (const auto& greeting : remoteGreetings->greetings()) {
        EXPECT_EQ(greeting.getUid(), ledger->nodeKeyHolder->getPublicKeyAsHexString());
    }
    // Neither ad-hoc connection counts as a registered one, and for a peer without a registered
    // connection bytesReadFrom gives an empty optional rather than zero.
    EXPECT_EQ(network->getConnectionSize(), 0);
    EXPECT_FALSE(network->bytesReadFrom(target));
}

// No socket is involved: the recording dialler refuses because `connects` is unset, so the port
// number does not matter. The refusal reaches the book through the removal callback set up in
// RegistryWorld.
TEST_F(PeerNetworkTest, AnUnreachablePeerCostsOneFailedDialAndLeavesTheBook) {
    const NodeInfo gone(peerUid(41), NetworkAddress("127.0.0.1", 1));
    book->addNodeInfo(gone);
    network->sendToAddress(std::make_shared<NewClient>(numbered(1)), gone);
    EXPECT_EQ(dialler->dialled(), std::vector<NetworkAddress>{gone.getAddress()});
    // Polled because the refusal is delivered on the dialler's own thread, after sendToAddress may
    // have returned.
    ASSERT_TRUE(eventually([&] { return !book->hasNodeInfo(gone); }));
}

TEST_F(PeerNetworkTest, CountsTheBookWithItselfAndTheRegisteredConnections) {
    struct Case {
        const char* name;
        int entries;
        int rejected;
        int32_t networkSize;
    };
    // The expected size is the entries plus one for the node itself, and a rejected entry still
    // counts: two entries with one rejected give 2 + 1 = 3.
    for (const Case& c : {Case{"empty book", 0, 0, 1}, Case{"two entries", 2, 0, 3}, Case{"one rejected", 2, 1, 3}}) {
        SCOPED_TRACE(c.name);
        // The book is shared by the three cases, so the entries of the case before are taken out
        // first.
        for (const auto& info : book->nodeInfoSet()) book->removeNodeInfo(info);
        for (int n = 0; n < c.entries; ++n) {
            const NodeInfo info(peerUid(n), NetworkAddress("127.0.0.2", 7000 + n));
            book->addNodeInfo(info);
            if (n < c.rejected) book->markRejected(info);
        }
        EXPECT_EQ(network->networkSize(), c.networkSize);
    }

    // With nobody registered a broadcast goes nowhere and says nothing.
    network->broadcast(std::make_shared<NewClient>(numbered(1)));
    EXPECT_EQ(network->getConnectionSize(), 0);
    auto p = peer(1);
    ASSERT_TRUE(holder->addChannel(p.ends.in, p.info));
    EXPECT_EQ(network->getConnectionSize(), 1);
    network->broadcast(std::make_shared<NewClient>(numbered(2)));
    ASSERT_TRUE(p.journal->waitFor(1));
    // Exactly one entry: message 1, broadcast while nobody was registered, was not kept back for
    // the peer that joined later.
    EXPECT_EQ(p.journal->entries(), std::vector<std::string>{"peer msg 2"});
    // The peer has to send something, as the count covers what the node reads from it and not what
    // the node wrote.
    p.ends.out->write(NewClient(numbered(3)));
    ASSERT_TRUE(eventually([&] { return network->bytesReadFrom(p.info).value_or(0) > 0; }));
    EXPECT_EQ(network->bytesReadFrom(p.info), ByteCountingHandler::bytesReadFrom(*p.ends.in));
}

}  // namespace
}  // namespace velmora
