/*
 * Checks how the node's handlers are laid out along a connection's pipeline, on the accepting and
 * on the dialling side. Recorders write their own name and the message to a journal, so a test can
 * either compare handlers by pointer or read the order in which they ran. The first tests look at
 * the bare handler lists and at the refusal of empty slots. The later ones build whole pipelines
 * through PipelineFactory and push an encoded frame through a channel without a socket. A journal
 * has to be created before the slots built on it and has to outlive them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "network/transport/TransportSupport.h"
#include "support/ledger/TestLedger.h"
#include "velmora/network/handler/core/SyncStatusHandler.h"
#include "velmora/network/server/ChannelPipelines.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"

namespace velmora {
namespace {

using namespace test;

// Every slot filled by a recorder named after it, except the sync-status gate, which is the real one.
struct Slots {
    // The struct is filled by position, so the order here must match the order of its fields. Most
    // entries share the type Recorder, and swapping two of them would still compile. This is not
    // the pipeline order: epochResponse comes last here but runs eighth.
    explicit Slots(Journal& journal) {
        auto r = [&journal](const char* name) { return std::make_shared<Recorder>(name, journal); };
        handlers = SharedChannelHandlers{
            std::make_shared<TestConnectionHandler>(journal),
            r("heartBeat"),
            r("greeting"),
            r("proof"),
            r("greetingResponse"),
            r("challenge"),
            r("provenOnly"),
            r("newClient"),
            r("networkStatus"),
            r("epochRequest"),
            std::make_shared<SyncStatusHandler>(syncStatus),
            r("transferTx"),
            r("slashingTx"),
            r("promoterTx"),
            r("exitPromoterTx"),
            r("tokenTx"),
            r("errorPolicy"),
            r("availabilityResponse"),
            r("availabilityRequest"),
            r("pendingBlock"),
            r("blockApproval"),
            r("quorumCertificate"),
            r("epochResponse"),
        };
    }
    // Declared ahead of handlers so that it is destroyed after them. The gate is built on this
    // very object, which lets a test change the status after the slots are filled.
    FixedSyncStatus syncStatus;
    SharedChannelHandlers handlers;
};

class ChannelPipelinesTest : public ::testing::Test {
protected:
    // Each call of the returned function makes a codec with a decoder of its own, around the
    // fixture's encoder. The function captures this, so it must not be called once the fixture is
    // gone.
    std::function<MessageCodec()> newCodec() {
        return [this] { return MessageCodec(MessageDecoder(kProtocolVersion, 10000, codec.clock), codec.encoder); };
    }
    Bytes frameOf(const Message& message) const { return codec.encoder->encodeFrame(message); }

    Journal journal;
    Slots slots{journal};
    NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    CodecFixture codec;
};

// The lists start at the first handler position, behind the codec, the connection handler and the
// framing. With that position at 5, indices 1 and 2 are positions 6 and 7, the two where the sides
// differ. Comparing shared pointers demands the same instance on both sides, not merely the same
// kind of handler. errorPolicy is missing from the list because the consensus handlers are set.
TEST_F(ChannelPipelinesTest, BothSidesHoldTheSameHandlersExceptTheHandshakePositions) {
    const auto server = ChannelPipelines::serverHandlers(slots.handlers);
    const auto client = ChannelPipelines::clientHandlers(slots.handlers);
    ASSERT_EQ(server.size(), client.size());
    const auto& h = slots.handlers;
    const std::vector<std::shared_ptr<ChannelHandler>> expectedServer = {h.heartBeat,
                                                                         h.greeting,
                                                                         h.proof,
                                                                         h.provenOnly,
                                                                         h.newClient,
                                                                         h.networkStatus,
                                                                         h.epochRequest,
                                                                         h.epochResponse,
                                                                         h.availabilityResponse,
                                                                         h.syncStatus,
                                                                         h.availabilityRequest,
                                                                         h.transferTx,
                                                                         h.slashingTx,
                                                                         h.promoterTx,
                                                                         h.exitPromoterTx,
                                                                         h.tokenTx,
                                                                         h.pendingBlock,
                                                                         h.blockApproval,
                                                                         h.quorumCertificate};
    EXPECT_EQ(server, expectedServer);
    for (std::size_t i = 0; i < server.size(); ++i) {
        const std::size_t position = PipelineFactory::kFirstHandlerPosition + i;
        if (position == 6 || position == 7) {
            EXPECT_NE(server[i], client[i]) << position;
        } else {
            EXPECT_EQ(server[i], client[i]) << position;
        }
    }
    EXPECT_EQ(client[1], h.greetingResponse);
    EXPECT_EQ(client[2], h.challenge);
}

// Each case empties one slot and builds both sides; only a side that uses the slot may refuse.
// proof is needed by the server alone and challenge by the client alone. An empty errorPolicy is
// accepted by both, because with the consensus handlers present it gets no place.
TEST_F(ChannelPipelinesTest, AMissingHandlerIsNamed) {
    const struct {
        const char* name;
        std::shared_ptr<ChannelHandler> SharedChannelHandlers::*slot;
        bool server;
        bool client;
    } cases[] = {
        {"heart-beat", &SharedChannelHandlers::heartBeat, true, true},
        {"proof", &SharedChannelHandlers::proof, true, false},
        {"challenge", &SharedChannelHandlers::challenge, false, true},
        {"epoch-request", &SharedChannelHandlers::epochRequest, true, true},
        {"epoch-response", &SharedChannelHandlers::epochResponse, true, true},
        {"sync-status", &SharedChannelHandlers::syncStatus, true, true},
        {"availability-response", &SharedChannelHandlers::availabilityResponse, true, true},
        {"availability-request", &SharedChannelHandlers::availabilityRequest, true, true},
        {"error-policy", &SharedChannelHandlers::errorPolicy, false, false},
        {"pending-block", &SharedChannelHandlers::pendingBlock, true, true},
        {"block-approval", &SharedChannelHandlers::blockApproval, true, true},
        {"quorum-certificate", &SharedChannelHandlers::quorumCertificate, true, true},
    };
    for (const auto& c : cases) {
        // Works on a copy, so slots stays complete and the next case again lacks exactly one
        // handler.
        SharedChannelHandlers handlers = slots.handlers;
        handlers.*c.slot = nullptr;
        // Returns the text of the refusal, or an empty string when the list was built. An
        // exception of another type is not caught here and fails the test.
        const auto refusal = [&](auto build) -> std::string {
            try {
                build(handlers);
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
            return "";
        };
        const std::string expected = std::string("The pipeline has no ") + c.name + " handler";
        EXPECT_EQ(refusal(ChannelPipelines::serverHandlers), c.server ? expected : "") << c.name;
        EXPECT_EQ(refusal(ChannelPipelines::clientHandlers), c.client ? expected : "") << c.name;
    }
}

// errorPolicy takes the place of the consensus handlers when all three are empty; a single empty
// one is refused by name, as the table above shows. With errorPolicy gone as well, building
// throws.
TEST_F(ChannelPipelinesTest, WithoutTheConsensusHandlersTheErrorPolicyStandsLast) {
    SharedChannelHandlers handlers = slots.handlers;
    handlers.pendingBlock = handlers.blockApproval = handlers.quorumCertificate = nullptr;
    const auto server = ChannelPipelines::serverHandlers(handlers);
    ASSERT_FALSE(server.empty());
    EXPECT_EQ(server.back(), handlers.errorPolicy);
    handlers.errorPolicy = nullptr;
    EXPECT_THROW(ChannelPipelines::clientHandlers(handlers), std::invalid_argument);
}

// Handlers are compared by address between two channels of one factory. Position 0 and positions 2
// to 4 must differ; position 1 and those from 5 on must be the same object. A shared handler
// serves several connections, so the state of one connection must not live in its fields, whereas
// a decoder that may hold part of a frame has to be private.
TEST_F(ChannelPipelinesTest, ConnectionsShareEveryHandlerButTheirOwnCodecAndFraming) {
    PipelineFactory factory(ChannelPipelines::server(slots.handlers, properties, newCodec()));
    SocketFreeChannel first(factory);
    SocketFreeChannel second(factory);
    Pipeline& a = first.pipeline();
    Pipeline& b = second.pipeline();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(&a.codec(), &b.codec());
    for (std::size_t position = 0; position < a.size(); ++position) {
        const bool perConnection = position == 0 || (position >= 2 && position <= 4);
        EXPECT_EQ(&a.handlerAt(position) == &b.handlerAt(position), !perConnection) << position;
    }
    EXPECT_EQ(&a.handlerAt(1), slots.handlers.connection.get());
}

TEST_F(ChannelPipelinesTest, IdleTimesComeFromTheSettings) {
    // The fixture loaded its properties without supplying any settings, so the times below are the
    // defaults.
    const auto spec = ChannelPipelines::client(slots.handlers, properties, newCodec());
    const IdleSettings idle = spec.idleSettings();
    EXPECT_EQ(idle.readerIdle, std::chrono::milliseconds(13000));
    EXPECT_EQ(idle.writerIdle, std::chrono::milliseconds(10000));
}

// One frame enters at the front of a server pipeline. The gate is a real handler and writes
// nothing to the journal, so neither list names it. Nine recorders stand before it and nine behind
// it: a synchronized node gives 18 entries, the other two states give 9.
TEST_F(ChannelPipelinesTest, MessagesRunInPositionOrderAndStopAtTheSyncGateUnlessSynchronized) {
    const std::vector<std::string> upToTheGate = {
        "heartBeat msg 3",    "greeting msg 3",      "proof msg 3",
        "provenOnly msg 3",   "newClient msg 3",     "networkStatus msg 3",
        "epochRequest msg 3", "epochResponse msg 3", "availabilityResponse msg 3"};
    std::vector<std::string> all = upToTheGate;
    for (const char* name : {"availabilityRequest", "transferTx", "slashingTx", "promoterTx", "exitPromoterTx",
                             "tokenTx", "pendingBlock", "blockApproval", "quorumCertificate"}) {
        all.push_back(std::string(name) + " msg 3");
    }
    const struct {
        SyncStatus status;
        std::vector<std::string> seen;
    } cases[] = {
        {SyncStatus::SYNCHRONIZED, all},
        {SyncStatus::PROCESSING, upToTheGate},
        {SyncStatus::NOT_SYNCHRONIZED, upToTheGate},
    };
    for (const auto& c : cases) {
        Journal seen;
        Slots local(seen);
        // Set after the gate was built and before the message is sent, since the gate goes by the
        // status at the time a message arrives.
        local.syncStatus.status = c.status;
        PipelineFactory f(ChannelPipelines::server(local.handlers, properties, newCodec()));
        SocketFreeChannel channel(f);
        const Bytes frame = frameOf(numbered(3));
        channel.execute([&] { channel.pipeline().fireBytesRead(ByteSpan(frame)); });
        EXPECT_EQ(seen.entries(), c.seen) << toString(c.status);
        // A message held back at the gate must not cost the peer its connection.
        EXPECT_TRUE(channel.isActive());
    }
}

}  // namespace
}  // namespace velmora
