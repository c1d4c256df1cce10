/*
 * Checks how the three consensus handlers pass messages to the engine and what they do with its
 * errors. Encoded frames go through a pipeline made of a raiser, the proposal, vote and
 * certificate handlers, and a recorder at the tail. A scripted inbox stands in for the engine and
 * throws on demand, while captured loggers show which handler dealt with an error. Each delivery
 * uses a new connection, but the inbox, journal and loggers are shared by the deliveries of a
 * test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/handler/HandlerSupport.h"
#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/network/handler/consensus/ConsensusMessageHandlers.h"

namespace velmora {
namespace {

using namespace test;

// Records what reaches the consensus engine and raises what the test puts up.
class ScriptedInbox final : public ConsensusInbox {
public:
    std::vector<std::string> calls;
    // Left empty, it raises nothing and the call simply succeeds.
    std::function<void()> raise;

    void addBlock(const std::shared_ptr<const PendingBlockMessage>& block) override {
        take("block " + block->getHash());
    }
    void handleApproveMessage(const BlockApprovalMessage& message) override { take("vote " + message.getHash()); }
    void handleCertificate(const QuorumCertificateMessage& message) override { take("cert " + message.getHash()); }

private:
    void take(std::string call) {
        // Recorded before raising, so a call that fails still appears in the list.
        calls.push_back(std::move(call));
        if (raise) raise();
    }
};

// Raises the test's error for a NewClient message, ahead of the consensus handlers.
class Raiser final : public MessageHandler<NewClient> {
public:
    std::function<void()> raise;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<NewClient> message) override {
        // A throw here skips the forwarding below, so the message never reaches the handlers
        // behind this one.
        if (raise) raise();
        ctx.fireMessageRead(std::move(message));
    }
};

class ConsensusMessageHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Captured once per test; the table test clears the lines between its cases instead of
        // capturing again.
        votes = LogLines::capture("BlockApprovalHandler");
        certificates = LogLines::capture("QuorumCertificateHandler");
        // The order decides where errors end up. An error moves on towards the tail from the
        // handler that raised it, so those of the raiser and the proposal handler are met by the
        // vote handler, while the certificate handler's own error has already passed that point
        // and ends where it arose.
        factory = std::make_unique<PipelineFactory>(codec.spec(
            std::make_shared<TestConnectionHandler>(journal),
            {raiser, std::make_shared<PendingBlockMessageHandler>(inbox), std::make_shared<BlockApprovalHandler>(inbox),
             std::make_shared<QuorumCertificateHandler>(inbox), std::make_shared<Recorder>("after", journal)}));
    }

    static std::unique_ptr<Message> pendingBlock() {
        auto block = std::make_unique<PendingBlockMessage>();
        block->setHash("P");
        block->setTimestamp(1700000000000);
        return block;
    }
    static std::unique_ptr<Message> vote() {
        // The key has the shape of a compressed public key, 66 hex characters, and "sig" is no
        // real signature; the scripted inbox verifies neither.
        return std::make_unique<BlockApprovalMessage>(2, "V", "02" + std::string(64, 'a'), 5, "sig");
    }
    static std::unique_ptr<Message> certificate() {
        return std::make_unique<QuorumCertificateMessage>(3, "C", 5, std::vector<std::string>{"k"},
                                                          std::vector<std::string>{"s"});
    }
    // Delivers the message through a fresh connection; whether the connection is still open.
    bool deliver(const Message& message) {
        SocketFreeChannel channel(*factory);
        const Bytes frame = codec.encoder->encodeFrame(message);
        channel.execute([&] { channel.pipeline().fireBytesRead(ByteSpan(frame)); });
        // Kept in a member because the channel is destroyed on return, and the expected log lines
        // need its address afterwards.
        address = channel.remoteAddress();
        return channel.isActive();
    }

    Journal journal;
    CodecFixture codec;
    ScriptedInbox inbox;
    std::shared_ptr<Raiser> raiser = std::make_shared<Raiser>();
    std::unique_ptr<PipelineFactory> factory;
    std::shared_ptr<LogLines> votes, certificates;
    std::string address;
};

TEST_F(ConsensusMessageHandlersTest, EachKindReachesItsOperationAndNothingElse) {
    EXPECT_TRUE(deliver(*pendingBlock()));
    EXPECT_TRUE(deliver(*vote()));
    EXPECT_TRUE(deliver(*certificate()));
    EXPECT_TRUE(deliver(NewClient(numbered(4))));
    EXPECT_EQ(inbox.calls, (std::vector<std::string>{"block P", "vote V", "cert C"}));
    // The consensus messages stop at their handlers, so the tail recorder sees just the fourth
    // message, which none of them takes.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"after msg 4"}));
}

TEST_F(ConsensusMessageHandlersTest, ErrorsOfTheEngineFollowThePolicyAndAreLoggedOnce) {
    // An unsynchronised node is an expected state: the connection stays open and neither logger
    // gets a line. The other errors close the connection and leave one error line with one of the
    // two handlers. An empty error text is logged as null, as the proposal case shows.
    const struct {
        const char* name;
        std::function<std::unique_ptr<Message>()> message;
        std::function<void()> raise;
        bool open;
        std::vector<std::string> voteLines, certificateLines;
    } cases[] = {
        {"not synchronised: a proposal",
         pendingBlock,
         [] { throw SynchronizationException("Application is not synchronized!"); },
         true,
         {},
         {}},
        {"not synchronised: a vote",
         vote,
         [] { throw SynchronizationException("Application is not synchronized!"); },
         true,
         {},
         {}},
        {"not synchronised: a certificate",
         certificate,
         [] { throw SynchronizationException("Application is not synchronized!"); },
         true,
         {},
         {}},
        {"a bad vote signature",
         vote,
         [] { throw std::invalid_argument("Not a DER signature"); },
         false,
         {"error Connection error <peer> with cause: Not a DER signature\n\tat std::invalid_argument: Not a DER "
          "signature"},
         {}},
        {"a proposal's error ends at the vote handler",
         pendingBlock,
         [] { throw std::runtime_error(""); },
         false,
         {"error Connection error <peer> with cause: null\n\tat std::runtime_error: null"},
         {}},
        {"a certificate's error ends at its own handler",
         certificate,
         [] { throw std::logic_error("Type ID not found"); },
         false,
         {},
         {"error Connection error <peer> with cause: Type ID not found\n\tat std::logic_error: Type ID not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        votes->clear();
        certificates->clear();
        inbox.raise = c.raise;
        EXPECT_EQ(deliver(*c.message()), c.open);
        const auto expand = [&](std::vector<std::string> lines) {
            // The address is known only after the delivery, so it is filled in here; 6 is the
            // length of the placeholder. Every expected line must contain it, because replace()
            // throws when find() comes back with npos.
            for (auto& line : lines) line.replace(line.find("<peer>"), 6, address);
            return lines;
        };
        EXPECT_EQ(votes->lines(), expand(c.voteLines));
        EXPECT_EQ(certificates->lines(), expand(c.certificateLines));
    }
}

TEST_F(ConsensusMessageHandlersTest, ErrorsRaisedBeforeThemFollowThePolicyAtTheVoteHandler) {
    raiser->raise = [] { throw CoreException("Mempool is full"); };
    EXPECT_TRUE(deliver(NewClient(numbered(1))));
    // Filters for error lines, so this check says nothing about lines the handler may write at
    // other levels.
    EXPECT_EQ(votes->startingWith("error"), std::vector<std::string>{});

    raiser->raise = [] { throw ValidationException("Incorrect signature"); };
    EXPECT_FALSE(deliver(NewClient(numbered(2))));
    // The lines were not cleared in between, so the single error covers both deliveries: none from
    // the first, one from the second.
    EXPECT_EQ(votes->startingWith("error").size(), 1U);
    EXPECT_TRUE(certificates->lines().empty());
    // The journal may hold connection events as well, so the test looks for message entries
    // instead of expecting an empty list.
    for (const auto& e : journal.entries()) EXPECT_EQ(e.find("after msg"), std::string::npos) << e;
}

}  // namespace
}  // namespace velmora
