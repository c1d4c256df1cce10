/*
 * Plays the peer handshake between full nodes and against hand-driven ends, and checks what each
 * outcome leaves in the connection, the registry, the address book and the configuration. The
 * dialler greets with a nonce, the accepting side answers with a challenge that proves its key
 * over that nonce and brings a nonce of its own, the dialler proves its key over the second nonce,
 * and a response accepts or refuses. The tests break this exchange at its different steps or let
 * it succeed. Registration follows on each side separately, so tests wait for both registries, or
 * drain a connection's strand, before they look at the result.
 */
#include <gtest/gtest.h>

#include "network/handler/network/HandshakeWorld.h"
#include "velmora/network/handler/network/HandshakeAttributes.h"
#include "velmora/util/HandshakeAuth.h"

namespace velmora {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Makes a peer that exists only as an address book entry or message content. The key numbers in
// use start at 201, clear of the small ones the tests take for their nodes and hand-played keys;
// the cast to one byte keeps them distinct up to n = 55.
NodeInfo someone(int n) {
    return NodeInfo(PeerKey(static_cast<uint8_t>(200 + n)).uid, NetworkAddress("10.9.9.9", 7000 + n));
}

// Waits until what was queued on the connection's strand so far has run.
void drain(Channel& channel) {
    // Shared with the queued task, so the promise still exists if the wait below times out and
    // this function returns before the task has run.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    channel.execute([done] { done->set_value(); });
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
}

// Adds hand-played connections to the full nodes: the test itself decides what such an end sends,
// and reads the answers from a tap.
class HandshakeHandlersTest : public HandshakeWorld {
protected:
    // A hand-made peer connection to `port` that keeps what it reads.
    std::shared_ptr<Channel> rawPeer(TestNode& from, int32_t port, std::shared_ptr<MessageTap>& tap) {
        // `tap` is an output and is replaced on each call. The pipeline has no handshake handlers,
        // so nothing answers on the peer's behalf.
        tap = std::make_shared<MessageTap>(true);
        return from.open(port, std::make_shared<PipelineFactory>(
                                   from.codec.spec(std::make_shared<TestConnectionHandler>(from.journal), {tap})));
    }
    static bool closes(const std::shared_ptr<Channel>& channel) {
        return eventually([&] { return !channel->isActive(); });
    }
    // The exchange one connection needs until the proof, played by hand with `key`.
    std::shared_ptr<ChallengeMessage> greetAs(Channel& out, MessageTap& tap, const PeerKey& key, int32_t port,
                                              const std::string& nonce = HandshakeAuth::newNonce()) {
        // Sends the right chain digest, so that the claim gets as far as a challenge. The proof
        // inside that challenge is not checked here. The result is null if none arrives in time.
        out.write(GreetingMessage(port, key.uid, nonce, digest()));
        return tap.waitFor<ChallengeMessage>();
    }
};

// A refusal for a foreign chain still carries the server's address book, and the dialler takes
// those entries over. It marks the server as rejected only where it already has an entry for it; a
// server it does not know gets neither an entry nor a mark.
TEST_F(HandshakeHandlersTest, AnotherChainIsRefusedAndTheDiallerMergesAndMarks) {
    for (const bool bookHoldsServer : {true, false}) {
        SCOPED_TRACE(bookHoldsServer ? "dialler knows the server" : "server unknown to the dialler");
        auto log = LogLines::capture("GreetingHandler");
        auto a = node(1), b = node(2);
        a->addresses.addNodeInfo(someone(1));
        if (bookHoldsServer) b->addresses.addNodeInfo(a->infoAt());

        std::string other = digest();
        // Changes just the last digit, so the digest keeps its length and form: a final "0"
        // becomes "1", and another digit becomes "0".
        other.back() = other.back() == '0' ? '1' : '0';
        // Opened by hand with the client's own pipeline, because the greeting must carry the wrong
        // digest. The nonce is stored on the connection before the greeting that contains it is
        // written.
        auto out = b->open(a->port, std::make_shared<PipelineFactory>(b->clientSpec), [&](Channel& c) {
            const std::string nonce = HandshakeAuth::newNonce();
            c.attr(HandshakeAttributes::CLIENT_NONCE).set(nonce);
            c.write(GreetingMessage(b->port, b->uid(), nonce, other));
        });
        ASSERT_TRUE(out);
        auto response = b->clientTap->waitFor<GreetingResponseMessage>();
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->getAccepted());
        EXPECT_EQ(response->getExternalHost(), "127.0.0.1");
        EXPECT_TRUE(closes(out));
        EXPECT_TRUE(b->addresses.hasNodeInfo(someone(1)));
        // The mark may be read only where one exists, which is why the next check stands under the
        // same condition.
        EXPECT_EQ(b->addresses.markOf(a->infoAt()).has_value(), bookHoldsServer);
        if (bookHoldsServer) {
            EXPECT_TRUE(b->addresses.markOf(a->infoAt())->rejected);
        }
        const auto rejecting = log->startingWith("warning Rejecting");
        ASSERT_EQ(rejecting.size(), 1u);
        EXPECT_NE(rejecting[0].find("chain-spec digest mismatch (peer " + other + " vs local " + digest()),
                  std::string::npos);
        EXPECT_EQ(a->holder.size(), 0);
    }
}

TEST_F(HandshakeHandlersTest, DiallingItselfDropsTheOwnRootAddress) {
    auto a = node(1);
    // One root is the node itself and the other is not; only the first may disappear from the
    // list.
    a->roots({"127.0.0.1:" + std::to_string(a->port), "127.0.0.1:1"});
    auto out = a->dial(a->port);
    ASSERT_TRUE(out);
    // The same node plays both ends, so its own client tap receives the refusal.
    auto response = a->clientTap->waitFor<GreetingResponseMessage>();
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->getAccepted());
    EXPECT_TRUE(closes(out));
    EXPECT_EQ(a->properties.getRootAddresses(), (std::vector<NetworkAddress>{NetworkAddress("127.0.0.1", 1)}));
    EXPECT_FALSE(a->addresses.nodeInfoByUid(a->uid()).has_value());
    EXPECT_EQ(a->holder.size(), 0);
}

TEST_F(HandshakeHandlersTest, ProofsThatDoNotProveAreRefusedWithNothingAndClosed) {
    const PeerKey peerKey(50), otherKey(51);
    const struct {
        const char* name;
        bool greet;
        // Empty in the case without a greeting and not called there.
        std::function<std::string(const ChallengeMessage&)> proof;  // of the challenge, when greeted
        std::string externalHost;
    } cases[] = {
        {"another nonce", true,
         [&](const ChallengeMessage&) {
             return HandshakeAuth::proof(chain(), HandshakeAuth::newNonce(), peerKey.privateKey);
         },
         "127.0.0.1"},
        {"another key", true,
         [&](const ChallengeMessage& c) { return HandshakeAuth::proof(chain(), c.getNonce(), otherKey.privateKey); },
         "127.0.0.1"},
        {"before any greeting", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = LogLines::capture("ProofHandler");
        auto a = node(1);
        // Gives the server an entry it could pass on; without it, the empty node list checked
        // below would show nothing.
        a->addresses.addNodeInfo(someone(1));
        std::shared_ptr<MessageTap> tap;
        auto out = rawPeer(*a, a->port, tap);
        ASSERT_TRUE(out);
        // Used as it stands only when no greeting is sent; the other cases replace it with a proof
        // made from the challenge.
        std::string signature = HandshakeAuth::proof(chain(), HandshakeAuth::newNonce(), peerKey.privateKey);
        if (c.greet) {
            auto challenge = greetAs(*out, *tap, peerKey, 9300);
            ASSERT_TRUE(challenge);
            signature = c.proof(*challenge);
        }
        out->write(ProofMessage(signature));
        auto response = tap->waitFor<GreetingResponseMessage>();
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->getAccepted());
        // The refusal names the server and, after a greeting, the address the peer was seen at,
        // but nothing from the address book. Without a greeting the host is empty too.
        EXPECT_EQ(response->getUid(), a->uid());
        EXPECT_EQ(response->getExternalHost(), c.externalHost);
        EXPECT_TRUE(response->getNodesInfo().empty());
        EXPECT_TRUE(closes(out));
        EXPECT_EQ(log->startingWith("warning Peer 127.0.0.1:").size(), 1u);
        EXPECT_EQ(a->holder.size(), 0);
        // The claimed uid was never proven, so it must not enter the book.
        EXPECT_FALSE(a->addresses.nodeInfoByUid(peerKey.uid).has_value());
    }
}

TEST_F(HandshakeHandlersTest, MalformedClaimsAreRefusedLikeAFailedAuthentication) {
    const PeerKey peerKey(50);
    // In each case one claim is malformed while the other claim and the chain digest are in order,
    // so the refusal can be put down to that claim. The short nonce still has an even number of
    // digits; the last one has the full 64 characters but ends in a letter outside the hex range.
    const struct {
        const char* name;
        std::string uid;
        std::string nonce;
    } cases[] = {
        {"upper-case uid",
         [&] {
             std::string u = peerKey.uid;
             // The detour over unsigned char is needed because toupper is undefined for negative
             // values.
             for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return u;
         }(),
         HandshakeAuth::newNonce()},
        {"uid of 64 characters", peerKey.uid.substr(0, 64), HandshakeAuth::newNonce()},
        {"uncompressed prefix", "04" + peerKey.uid.substr(2), HandshakeAuth::newNonce()},
        {"short nonce", peerKey.uid, std::string(62, 'a')},
        {"nonce with a non-hex character", peerKey.uid, std::string(63, 'a') + "g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = LogLines::capture("GreetingHandler");
        auto a = node(1);
        std::shared_ptr<MessageTap> tap;
        auto out = rawPeer(*a, a->port, tap);
        ASSERT_TRUE(out);
        out->write(GreetingMessage(9300, c.uid, c.nonce, digest()));
        auto response = tap->waitFor<GreetingResponseMessage>();
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->getAccepted());
        EXPECT_TRUE(response->getNodesInfo().empty());
        // The claims are checked before the server answers them: no challenge goes out, and so no
        // proof signed by the server.
        EXPECT_TRUE(tap->all<ChallengeMessage>().empty());
        EXPECT_TRUE(closes(out));
        EXPECT_EQ(log->startingWith("warning Peer 127.0.0.1:").size(), 1u);
    }
}

TEST_F(HandshakeHandlersTest, ChallengesThatDoNotProveCloseTheDialledConnection) {
    const PeerKey serverKey(60), otherKey(61);
    const struct {
        const char* name;
        // Built from the greeting, as a genuine proof has to cover the nonce it brought. The first
        // two cases spoil the proof; in the third the proof is right and only the server's own
        // nonce is malformed.
        std::function<ChallengeMessage(const GreetingMessage&)> challenge;
    } cases[] = {
        {"signed by another key",
         [&](const GreetingMessage& g) {
             return ChallengeMessage(serverKey.uid, HandshakeAuth::newNonce(),
                                     HandshakeAuth::proof(chain(), g.getNonce(), otherKey.privateKey));
         }},
        {"for another nonce",
         [&](const GreetingMessage&) {
             return ChallengeMessage(serverKey.uid, HandshakeAuth::newNonce(),
                                     HandshakeAuth::proof(chain(), HandshakeAuth::newNonce(), serverKey.privateKey));
         }},
        {"malformed nonce",
         [&](const GreetingMessage& g) {
             return ChallengeMessage(serverKey.uid, "abc",
                                     HandshakeAuth::proof(chain(), g.getNonce(), serverKey.privateKey));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = LogLines::capture("ChallengeHandler");
        auto b = node(2);
        P2pRuntime rogue{1};
        // Port 0 lets the system choose a free port, which is read back from the listener for the
        // dial.
        auto listener = rogue.listen(ListenOptions{"127.0.0.1", 0, 8, true},
                                     std::make_shared<PipelineFactory>(
                                         b->codec.spec(std::make_shared<TestConnectionHandler>(b->journal),
                                                       {std::make_shared<Responder>([&](Channel& ch, const Message& m) {
                                                           // Answers greetings only; whatever else the dialler
                                                           // sends gets no reply.
                                                           if (const auto* g = dynamic_cast<const GreetingMessage*>(&m))
                                                               ch.write(c.challenge(*g));
                                                       })})));
        auto out = b->dial(listener->port());
        ASSERT_TRUE(out);
        EXPECT_TRUE(closes(out));
        EXPECT_EQ(log->startingWith("warning Server 127.0.0.1:").size(), 1u);
        // The uid in the challenge was a mere claim, so the connection must not carry it as
        // proven.
        EXPECT_FALSE(out->attr(ChannelsHolder::PROVEN_UID_KEY).get().has_value());
        // Both ends are stopped within the loop body, because the responder refers to the current
        // case.
        b->stop();
        rogue.shutdown();
    }
}

TEST_F(HandshakeHandlersTest, AdmittedPeersAreRegisteredOnBothSidesAndASecondProofEndsIt) {
    auto a = node(1), b = node(2);
    a->addresses.addNodeInfo(someone(1));
    auto out = b->dial(a->port);
    ASSERT_TRUE(out);
    // The accepting side registers when it has checked the proof, the dialler only when the
    // response arrives, so both counts are awaited.
    ASSERT_TRUE(eventually([&] { return a->holder.size() == 1 && b->holder.size() == 1; }));
    auto in = a->catcher->waitFor(0);
    EXPECT_EQ(a->holder.getNodesInfo(), (std::vector<NodeInfo>{b->infoAt()}));
    EXPECT_EQ(b->holder.getNodesInfo(), (std::vector<NodeInfo>{a->infoAt()}));
    EXPECT_EQ(a->holder.provenUid(*in), b->uid());
    EXPECT_EQ(b->holder.provenUid(*out), a->uid());
    // The books are exchanged in both directions: the server learns the dialler, and the dialler
    // learns the server and what the server already knew.
    EXPECT_TRUE(a->addresses.hasNodeInfo(b->infoAt()));
    EXPECT_TRUE(b->addresses.hasNodeInfo(a->infoAt()));
    EXPECT_TRUE(b->addresses.hasNodeInfo(someone(1)));
    // The response listed the book as it was before the new peer joined it; the announcement came behind.
    auto response = b->clientTap->waitFor<GreetingResponseMessage>();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->getAccepted());
    EXPECT_EQ(response->getNodesInfo(), (GreetingResponseMessage::NodeInfoSet{someone(1)}));
    auto announced = b->clientTap->waitFor<NewClient>();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->getNodeInfo(), b->infoAt());
    // Both nonces are gone once they have served, so a nonce is good for one handshake on its
    // connection.
    EXPECT_FALSE(out->attr(HandshakeAttributes::CLIENT_NONCE).get().has_value());
    EXPECT_FALSE(in->attr(HandshakeAttributes::SERVER_NONCE).get().has_value());

    // Signed with the dialler's real key, but the server has no nonce left to check a proof
    // against. An admitted peer is refused for it like a stranger: the connection closes and both
    // registries drop it.
    out->write(ProofMessage(HandshakeAuth::proof(chain(), HandshakeAuth::newNonce(), PeerKey(2).privateKey)));
    auto refusal = b->clientTap->waitFor<GreetingResponseMessage>(1);
    ASSERT_TRUE(refusal);
    EXPECT_FALSE(refusal->getAccepted());
    EXPECT_TRUE(closes(in));
    EXPECT_TRUE(eventually([&] { return a->holder.size() == 0 && b->holder.size() == 0; }));
}

TEST_F(HandshakeHandlersTest, WithoutAFreeSlotTheProvenConnectionStaysOpenForAnAdHocMessage) {
    auto log = LogLines::capture("ProofHandler");
    auto a = node(1, 3), b = node(2);
    // Holds the dialled ends so that the filling connections stay open during the test.
    std::vector<std::shared_ptr<Channel>> fillers;
    for (int i = 0; i < 7; ++i) {
        std::shared_ptr<MessageTap> tap;
        fillers.push_back(rawPeer(*a, a->port, tap));
        ASSERT_TRUE(fillers.back());
        // Each connection is awaited before the next is dialled, so index i is the accepted end of
        // filler i. The seven registrations use up the slots of this node, and the next proven
        // peer finds none.
        ASSERT_TRUE(a->holder.addChannel(a->catcher->waitFor(i), someone(10 + i)));
    }
    // Needed for the last check, which reads the mark of this entry.
    b->addresses.addNodeInfo(a->infoAt());
    const NodeInfo carried = someone(1);
    auto out = b->dial(a->port, [&](Channel& c) {
        // Set while the connection is being set up, before the handshake, so that the client
        // handlers know from the start which peer is meant and which message to deliver.
        c.attr(ChannelsHolder::AD_HOC_KEY).set(AdHocRequest{a->infoAt(), std::make_shared<NewClient>(carried)});
    });
    ASSERT_TRUE(out);
    auto response = b->clientTap->waitFor<GreetingResponseMessage>();
    ASSERT_TRUE(response);
    // Refused as a peer but not closed: the message sent behind the proof is still taken.
    EXPECT_FALSE(response->getAccepted());
    EXPECT_TRUE(eventually([&] { return a->addresses.hasNodeInfo(carried); }));  // behind the proof
    EXPECT_EQ(log->startingWith("debug No free peer slot for 127.0.0.1:").size(), 1u);
    EXPECT_EQ(a->holder.size(), 7);

    // The answer comes back on the same, still unregistered connection.
    auto in = a->catcher->waitFor(7);
    // The seven fillers have the indexes 0 to 6, so the node's connection is number 7.
    ASSERT_TRUE(in);
    in->write(NewClient(someone(2)));
    EXPECT_TRUE(eventually([&] { return b->addresses.hasNodeInfo(someone(2)); }));
    EXPECT_TRUE(out->isActive());
    EXPECT_TRUE(in->isActive());
    EXPECT_EQ(b->holder.size(), 0);
    // A refusal for want of a slot says nothing against the server, so its entry is not marked as
    // rejected.
    EXPECT_FALSE(b->addresses.markOf(a->infoAt())->rejected);
}

TEST_F(HandshakeHandlersTest, AnAdHocTargetWithAnotherKeyLosesItsEntry) {
    auto log = LogLines::capture("ChallengeHandler");
    auto a = node(1), b = node(2);
    // The right address under the wrong key: the node listening there will prove its own uid, not
    // this one.
    const NodeInfo named(PeerKey(70).uid, NetworkAddress("127.0.0.1", a->port));
    b->addresses.addNodeInfo(named);
    auto out = b->dial(a->port, [&](Channel& c) {
        c.attr(ChannelsHolder::AD_HOC_KEY).set(AdHocRequest{named, std::make_shared<NewClient>(someone(1))});
    });
    ASSERT_TRUE(out);
    EXPECT_TRUE(closes(out));
    // The address was shown to belong to another key, so the entry is dropped. The message is not
    // delivered either, since it was meant for the named peer.
    EXPECT_FALSE(b->addresses.hasNodeInfo(named));
    EXPECT_FALSE(a->addresses.hasNodeInfo(someone(1)));
    const auto lines = log->startingWith("warning Peer 127.0.0.1:");
    ASSERT_EQ(lines.size(), 1u);
    // The log shows the first ten characters of both uids, the proven one first.
    EXPECT_NE(lines[0].find(" is " + a->uid().substr(0, 10) + ", not the " + named.getUid().substr(0, 10) + " "),
              std::string::npos);
}

// A hand-made accepting node: a valid challenge for every greeting, then the response the case asks for.
struct ScriptedServer {
    // What this server says is left to `answer`, which is asked for each incoming message; a null
    // result means silence. The responder keeps its own copy of the function, but what the
    // function itself refers to must outlive the server.
    ScriptedServer(TestNode& codecOwner, std::function<std::unique_ptr<Message>(const Message&)> answer) {
        listener = runtime.listen(ListenOptions{"127.0.0.1", 0, 8, true},
                                  std::make_shared<PipelineFactory>(codecOwner.codec.spec(
                                      std::make_shared<TestConnectionHandler>(codecOwner.journal),
                                      {std::make_shared<Responder>([answer](Channel& ch, const Message& m) {
                                          if (auto reply = answer(m)) ch.write(*reply);
                                      })})));
    }
    // Ends the runtime while the listener still exists.
    ~ScriptedServer() { runtime.shutdown(); }
    P2pRuntime runtime{1};
    std::shared_ptr<P2pListener> listener;
};

TEST_F(HandshakeHandlersTest, TheExternalHostComesOnlyFromTheProvenKeyOfARootNode) {
    const PeerKey serverKey(60), otherKey(61);
    const struct {
        const char* name;
        bool rootByIp;  // else configured by name
        bool root;
        std::string externalHost;
        bool accepted;
        bool proven;  // the response carries the key proven in the challenge
        std::string stored;
    } cases[] = {
        {"accepting root", true, true, "203.0.113.7", true, true, "203.0.113.7"},
        {"root without a free slot", true, true, "203.0.113.8", false, true, "203.0.113.8"},
        {"blank host", true, true, " \t", true, true, ""},
        {"root configured by name", false, true, "203.0.113.9", true, true, ""},
        {"not a root", true, false, "203.0.113.10", true, true, ""},
        {"refusal from another key", true, true, "203.0.113.11", false, false, ""},
        {"no host name", true, true, "bad host!", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = node(2);
        ScriptedServer server(*b, [&](const Message& m) -> std::unique_ptr<Message> {
            if (const auto* g = dynamic_cast<const GreetingMessage*>(&m)) {
                return std::make_unique<ChallengeMessage>(
                    serverKey.uid, HandshakeAuth::newNonce(),
                    HandshakeAuth::proof(chain(), g->getNonce(), serverKey.privateKey));
            }
            if (dynamic_cast<const ProofMessage*>(&m)) {
                // With `proven` false, the response names a different uid from the one in the
                // challenge on the same connection.
                return std::make_unique<GreetingResponseMessage>(c.proven ? serverKey.uid : otherKey.uid,
                                                                 c.externalHost, GreetingResponseMessage::NodeInfoSet{},
                                                                 c.accepted, false);
            }
            return nullptr;
        });
        const std::string port = std::to_string(server.listener->port());
        if (c.root) {
            // "localhost" leads to the same machine, but the root is then known by name and does
            // not match the connection's address.
            b->roots({(c.rootByIp ? "127.0.0.1:" : "localhost:") + port});
        } else {
            // Same port on a different address, so the port alone must not make the server a root.
            b->roots({"127.0.0.2:" + port});
        }
        auto out = b->dial(server.listener->port());
        ASSERT_TRUE(out);
        ASSERT_TRUE(b->clientTap->waitFor<GreetingResponseMessage>());
        // The tap may show the response before its handling has finished; the setting is read only
        // after the strand has worked through it.
        drain(*out);
        EXPECT_EQ(b->configurator().getConfig().getExternalHost(), c.stored);
        // Stops the dialling node explicitly, because the server, declared later, is destroyed
        // before it.
        b->stop();
    }
}

TEST_F(HandshakeHandlersTest, AnAcceptanceBeforeAnyChallengeClosesWithoutAMark) {
    const PeerKey serverKey(60);
    auto b = node(2);
    ScriptedServer server(*b, [&](const Message& m) -> std::unique_ptr<Message> {
        // The greeting is answered at once with an acceptance, leaving out the challenge, so this
        // server has proven nothing.
        if (!dynamic_cast<const GreetingMessage*>(&m)) return nullptr;
        return std::make_unique<GreetingResponseMessage>(serverKey.uid, "203.0.113.7",
                                                         GreetingResponseMessage::NodeInfoSet{someone(1)}, true, false);
    });
    const NodeInfo serverInfo(serverKey.uid, NetworkAddress("127.0.0.1", server.listener->port()));
    // Gives the dialler an entry that could be marked; the check below relies on finding it.
    b->addresses.addNodeInfo(serverInfo);
    auto out = b->dial(server.listener->port());
    ASSERT_TRUE(out);
    EXPECT_TRUE(closes(out));
    // Unlike the refusal for a foreign chain, this leaves no rejection behind: an unproven answer
    // must not discredit the peer it names. Its node list is ignored for the same reason.
    EXPECT_FALSE(b->addresses.markOf(serverInfo)->rejected);
    EXPECT_FALSE(b->addresses.hasNodeInfo(someone(1)));
    EXPECT_EQ(b->holder.size(), 0);
}

TEST_F(HandshakeHandlersTest, ASecondConnectionUnderAnEqualNodeInfoStaysUnregistered) {
    auto a = node(1), b = node(2);
    auto first = b->dial(a->port);
    // The second dial waits for this, so that it is settled which connection was registered first.
    ASSERT_TRUE(eventually([&] { return a->holder.size() == 1 && b->holder.size() == 1; }));
    auto second = b->dial(a->port);
    ASSERT_TRUE(first && second);
    // Index 1 is the second response. Both are acceptances: the handshake succeeds again, and only
    // the registration finds the place taken.
    ASSERT_TRUE(b->clientTap->waitFor<GreetingResponseMessage>(1));
    for (const auto& r : b->clientTap->all<GreetingResponseMessage>()) EXPECT_TRUE(r->getAccepted());
    // Both admissions were announced to the registered connection, the first.
    EXPECT_TRUE(b->clientTap->waitFor<NewClient>(1));
    // Lets the dialler finish handling the second response, so that a registration, if there were
    // one, would show below.
    drain(*second);
    EXPECT_EQ(a->holder.size(), 1);
    EXPECT_EQ(b->holder.size(), 1);
    EXPECT_TRUE(b->holder.hasChannel(*first));
    EXPECT_FALSE(b->holder.hasChannel(*second));
    EXPECT_TRUE(first->isActive());
    EXPECT_TRUE(second->isActive());
}

TEST_F(HandshakeHandlersTest, TwoNodesDiallingEachOtherRegisterTheSameConnection) {
    // Both proofs are taken before either dialler hears its answer: each node has registered the connection the
    // other dialled when the answers arrive. The connection one side registers gets the heartbeats; if the other
    // side registered the other connection, each closes its own as idle, again and again.
    for (const bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "a's answer first" : "b's answer first");
        auto a = node(1), b = node(2);
        // Holding back both responses forces the crossing: neither dialler can register its own
        // connection before the other's proof has been taken.
        a->responseHoldBack->hold();
        b->responseHoldBack->hold();
        auto outA = a->dial(b->port);
        auto outB = b->dial(a->port);
        ASSERT_TRUE(outA && outB);
        // Reached when each side has registered one connection and has one response waiting.
        ASSERT_TRUE(eventually([&] {
            return a->holder.size() == 1 && b->holder.size() == 1 && a->responseHoldBack->heldCount() == 1 &&
                   b->responseHoldBack->heldCount() == 1;
        }));
        // So far each node has registered the connection it accepted, not the one it dialled; the
        // two registries therefore disagree about which to keep.
        ASSERT_FALSE(a->holder.hasChannel(*outA));
        ASSERT_FALSE(b->holder.hasChannel(*outB));
        (aFirst ? a : b)->responseHoldBack->release();
        (aFirst ? b : a)->responseHoldBack->release();
        // Both strands are drained, so both nodes have decided before the registries are read, in
        // whichever order the answers were released.
        drain(*outA);
        drain(*outB);

        EXPECT_EQ(a->holder.size(), 1);
        EXPECT_EQ(b->holder.size(), 1);
        // One connection is registered on both ends: the one the node with the smaller uid dialled.
        const bool aDialledTheKeptOne = a->uid() < b->uid();
        // If a has the smaller uid, a changes over to the connection it dialled while b keeps the
        // one it accepted, which is the same connection. With the larger uid the roles are
        // swapped. The rule depends on the uids alone, so the result is the same for both release
        // orders.
        EXPECT_EQ(a->holder.hasChannel(*outA), aDialledTheKeptOne);
        EXPECT_EQ(b->holder.hasChannel(*outB), !aDialledTheKeptOne);
        EXPECT_EQ(a->holder.getNodesInfo(), (std::vector<NodeInfo>{b->infoAt()}));
        EXPECT_EQ(b->holder.getNodesInfo(), (std::vector<NodeInfo>{a->infoAt()}));
    }
}

}  // namespace
}  // namespace velmora
