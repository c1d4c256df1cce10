/*
 * Tests the cap on connections that are still in their handshake, counted for the whole node and
 * for each remote host. The first test derives the limits from the properties; the second opens
 * real loopback connections and follows the count as handshakes begin, succeed or end in a close.
 * The node counts on its own side and in its own time, so the checks wait with eventually.
 */
#include <gtest/gtest.h>

#include "network/handler/network/HandshakeWorld.h"
#include "velmora/util/HandshakeAuth.h"

namespace velmora {
namespace {

using namespace test;

TEST(InboundHandshakeCapLimitsTest, DefaultsAreFourTimesTheAllowedConnectionsAndSixteenPerHost) {
    NodeProperties properties;
    properties.setRootNodes({});
    properties.setPeersNumber(3);
    properties.init();
    // 28 is four times 7, the connections allowed with 3 peers and no root nodes. The setters
    // further down take effect without another init, since the limits are worked out anew on each
    // call.
    const auto limits = InboundHandshakeCap::Limits::defaults(properties);
    EXPECT_EQ(limits.overall, 28);
    EXPECT_EQ(limits.perHost, 16);

    // The settings raise them (loopback tests dial from one address); 0 keeps the defaults.
    properties.setMaxHandshakes(100);
    properties.setMaxHandshakesPerIp(64);
    EXPECT_EQ(InboundHandshakeCap::Limits::defaults(properties).overall, 100);
    EXPECT_EQ(InboundHandshakeCap::Limits::defaults(properties).perHost, 64);
    properties.setMaxHandshakes(0);
    EXPECT_EQ(InboundHandshakeCap::Limits::defaults(properties).overall, 28);
}

class InboundHandshakeCapTest : public HandshakeWorld {};

TEST_F(InboundHandshakeCapTest, ConnectionsBeyondTheCapCloseAtOnceUntilAPlaceIsFree) {
    const struct {
        const char* name;
        // The overall limit stands first, then the one per host. One of them is 2 and the other
        // 16, out of reach for this test, so the third connection can only meet the limit its case
        // names.
        InboundHandshakeCap::Limits limits;
    } cases[] = {{"overall", {2, 16}}, {"per host", {16, 2}}};
    const PeerKey peerKey(50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = node(1, 3, c.limits);
        std::vector<std::shared_ptr<MessageTap>> taps;
        const auto peer = [&] {
            // Each connection gets a tap of its own in the order of dialling, so taps[0] belongs
            // to first.
            taps.push_back(std::make_shared<MessageTap>(true));
            return a->open(a->port, std::make_shared<PipelineFactory>(a->codec.spec(
                                        std::make_shared<TestConnectionHandler>(a->journal), {taps.back()})));
        };
        auto first = peer(), second = peer();
        ASSERT_TRUE(first && second);
        // Both must be counted before the third dials, or it could take one of their places.
        ASSERT_TRUE(eventually([&] { return a->handshakeCap.inHandshake() == 2; }));
        EXPECT_EQ(a->handshakeCap.inHandshakeFrom("127.0.0.1"), 2);

        auto third = peer();
        ASSERT_TRUE(third);
        EXPECT_TRUE(eventually([&] { return !third->isActive(); }));
        EXPECT_TRUE(first->isActive());

        // A proven connection leaves the handshake, a closed one too: each frees a place.
        first->write(GreetingMessage(9300, peerKey.uid, HandshakeAuth::newNonce(), digest()));
        auto challenge = taps[0]->waitFor<ChallengeMessage>();
        ASSERT_TRUE(challenge);
        // The proof is made over the nonce of the node's challenge, so it cannot be prepared
        // before the challenge has arrived.
        first->write(ProofMessage(HandshakeAuth::proof(chain(), challenge->getNonce(), peerKey.privateKey)));
        ASSERT_TRUE(taps[0]->waitFor<GreetingResponseMessage>());
        EXPECT_TRUE(eventually([&] { return a->handshakeCap.inHandshake() == 1; }));
        second->close();
        EXPECT_TRUE(eventually([&] { return a->handshakeCap.inHandshake() == 0; }));
        EXPECT_EQ(a->handshakeCap.inHandshakeFrom("127.0.0.1"), 0);

        auto fourth = peer(), fifth = peer();
        ASSERT_TRUE(fourth && fifth);
        EXPECT_TRUE(eventually([&] { return a->handshakeCap.inHandshake() == 2; }));
        EXPECT_TRUE(fourth->isActive());
        EXPECT_TRUE(fifth->isActive());
        // Three connections are open now under a limit of 2, because first has finished its
        // handshake and no longer counts.
        EXPECT_TRUE(first->isActive());
    }
}

}  // namespace
}  // namespace velmora
