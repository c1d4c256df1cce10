/*
 * Drives a transport pipeline without a socket and checks which handler sees which message, error
 * or close, and in what order. A test builds a PipelineFactory from the codec fixture and its own
 * handlers, puts a SocketFreeChannel on it and feeds encoded frames in as raw bytes. The handlers
 * write what they see into a Journal, whose entries the test then compares. Reads run inline on
 * the calling thread, so their results can be checked at once, while work offloaded to a
 * LedgerExecutor needs Journal::waitFor first. The last test covers typed channel attributes on
 * their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "network/transport/TransportSupport.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/network/transport/IdleStateHandler.h"
#include "velmora/network/transport/LedgerExecutor.h"

namespace velmora {
namespace {

using namespace test;

// Takes heartbeats out of the stream by not calling fireMessageRead. Messages of other types go
// past handle() to the next handler.
class Swallow final : public MessageHandler<HeartBeatMessage> {
public:
    explicit Swallow(Journal& journal) : journal_(journal) {}

protected:
    void handle(HandlerContext&, std::unique_ptr<HeartBeatMessage>) override { journal_.add("heartbeat"); }

private:
    Journal& journal_;
};

class Thrower final : public MessageHandler<NewClient> {
public:
    void handle(HandlerContext& ctx, std::unique_ptr<NewClient> message) override {
        // The number 13 picks the one message that fails; any other NewClient is handed on
        // unchanged.
        if (numberOf(*message) == 13) throw std::runtime_error("unlucky");
        ctx.fireMessageRead(std::move(message));
    }
};

class PipelineTest : public ::testing::Test {
protected:
    // The factory goes into the fixture, so a second call within one test replaces the factory of
    // the first channel.
    std::shared_ptr<SocketFreeChannel> channelWith(std::vector<std::shared_ptr<ChannelHandler>> handlers) {
        factory_ = std::make_unique<PipelineFactory>(
            codec_.spec(std::make_shared<TestConnectionHandler>(journal_), std::move(handlers)));
        return std::make_shared<SocketFreeChannel>(*factory_);
    }
    Bytes frameOf(const Message& message) const { return codec_.encoder->encodeFrame(message); }

    // Declared before factory_, and so destroyed after it, because the spec refers back to the
    // codec fixture and the handlers to the journal.
    CodecFixture codec_;
    Journal journal_;
    std::unique_ptr<PipelineFactory> factory_;
};

TEST_F(PipelineTest, HandlersSeeOnlyWhatTheHandlersBeforeThemPassOn) {
    auto channel = channelWith({std::make_shared<Recorder>("a", journal_), std::make_shared<Swallow>(journal_),
                                std::make_shared<Recorder>("b", journal_)});
    ASSERT_EQ(channel->pipeline().size(), PipelineFactory::kFirstHandlerPosition + 3);

    Bytes stream;
    for (const Bytes& f : {frameOf(numbered(1)), frameOf(HeartBeatMessage()), frameOf(numbered(2))}) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Byte by byte: the frame decoder reassembles across reads.
    for (uint8_t b : stream) channel->pipeline().fireBytesRead(ByteSpan(&b, 1));

    // The heartbeat appears as "a msg -1", since numberOf knows no number for it, and has no "b"
    // entry because Swallow kept it.
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"a msg 1", "b msg 1", "a msg -1", "heartbeat", "a msg 2", "b msg 2"}));
    // Raw bytes are counted, so those of the swallowed heartbeat are included.
    EXPECT_EQ(ByteCountingHandler::bytesReadFrom(*channel), static_cast<int64_t>(stream.size()));
}

TEST_F(PipelineTest, ErrorsStartWhereTheyAreRaisedAndGoOnUntilAHandlerKeepsThem) {
    struct Case {
        const char* name;
        std::function<void(Pipeline&)> fire;
        std::vector<std::string> expected;
    };
    // A big-endian length of 0x02000000 = 33554432. The four length bytes are added to it, which
    // gives the 33554436 in the expected text and puts the frame just over the limit.
    const Bytes oversized{0x02, 0x00, 0x00, 0x00};
    Bytes wrongVersion = CodecFixture().encoder->encodeFrame(HeartBeatMessage());
    wrongVersion[8] = '9';  // "9.4.0"
    const Bytes unlucky = frameOf(numbered(13));
    // The three cases enter at different places: Thrower raises its error behind "before", the
    // frame fault arises ahead of "before", and the transport error starts at the connection
    // handler, which keeps it.
    const std::vector<Case> cases = {
        {"handler error", [&](Pipeline& p) { p.fireBytesRead(unlucky); }, {"policy error unlucky"}},
        {"oversized frame",
         [&](Pipeline& p) { p.fireBytesRead(oversized); },
         {"before error Frame of 33554436 bytes exceeds the limit of 33554432 bytes",
          "policy error Frame of 33554436 bytes exceeds the limit of 33554432 bytes"}},
        {"transport error",
         [](Pipeline& p) { p.fireErrorCaught(std::make_exception_ptr(std::runtime_error("reset"))); },
         {"connection error reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh journal for each case keeps entries of the previous one out of the comparison.
        Journal journal;
        factory_ = std::make_unique<PipelineFactory>(codec_.spec(
            std::make_shared<TestConnectionHandler>(journal),
            {std::make_shared<Recorder>("before", journal), std::make_shared<Thrower>(),
             std::make_shared<Recorder>("policy", journal, true), std::make_shared<Recorder>("tail", journal)}));
        auto channel = std::make_shared<SocketFreeChannel>(*factory_);
        c.fire(channel->pipeline());
        std::vector<std::string> errors;
        // Message entries such as "before msg 13" are left out, so only the path of the error is
        // compared.
        for (const auto& e : journal.entries()) {
            if (e.find("error") != std::string::npos) errors.push_back(e);
        }
        // The thrower's own error skips the handlers before it; "policy" keeps every error it sees.
        EXPECT_EQ(errors, c.expected);
    }
}

TEST_F(PipelineTest, WrongProtocolVersionIsADecodingErrorAndLaterInputIsIgnoredAfterAFrameFault) {
    auto channel = channelWith({std::make_shared<Recorder>("policy", journal_, true)});
    Bytes frame = frameOf(HeartBeatMessage());
    // Byte 8 is the first character of the version text, so "3.4.0" turns into "9.4.0" while the
    // frame length stays valid.
    frame[8] = '9';
    channel->pipeline().fireBytesRead(frame);
    ASSERT_EQ(journal_.entries().size(), 1u);
    EXPECT_NE(journal_.entries()[0].find("policy error"), std::string::npos);

    // The version error left the decoder reading, so this impossible length is still noticed and
    // makes the second entry. After it even the well-formed frame that follows yields nothing.
    channel->pipeline().fireBytesRead(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    channel->pipeline().fireBytesRead(frameOf(numbered(5)));
    EXPECT_EQ(journal_.entries().size(), 2u);  // the limit fault, then nothing
}

TEST_F(PipelineTest, AnErrorHandlerThatThrowsEndsThePath) {
    // An exception out of errorCaught reaches neither the next handler nor the caller of
    // fireBytesRead; if it left that call, the test would fail there.
    class FailingPolicy final : public ChannelHandler {
        void errorCaught(HandlerContext&, std::exception_ptr) override { throw std::logic_error("policy broke"); }
    };
    auto channel = channelWith({std::make_shared<FailingPolicy>(), std::make_shared<Recorder>("tail", journal_)});
    channel->pipeline().fireBytesRead(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(journal_.entries().empty());
}

TEST_F(PipelineTest, WritesEncodeOnceAndWriteAndCloseClosesAfterTheFrame) {
    auto channel = channelWith({std::make_shared<Recorder>("r", journal_)});
    bool closed = false;
    channel->addCloseListener([&] { closed = true; });
    channel->write(numbered(1));
    channel->writeAndClose(numbered(2));
    ASSERT_EQ(channel->frames.size(), 2u);
    // Compares against a second encoding of an equal message, which works only if equal messages
    // encode to equal bytes.
    EXPECT_EQ(channel->frames[1], frameOf(numbered(2)));
    EXPECT_TRUE(closed);
    // Outgoing messages leave no entry in Recorder; the close is the only event it sees, and it
    // sees it once.
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"r inactive"}));
    // A listener added after the close is called at once instead of being lost.
    bool late = false;
    channel->addCloseListener([&] { late = true; });
    EXPECT_TRUE(late);
}

// Offloaded work keeps each connection's order, and its errors come back to the handler that offloaded it.
class Offloader final : public MessageHandler<NewClient> {
public:
    Offloader(LedgerExecutor& executor, Journal& journal) : executor_(executor), journal_(journal) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<NewClient> message) override {
        // The number is copied out because the message is destroyed when handle() returns,
        // possibly before the offloaded work runs.
        const int32_t n = numberOf(*message);
        ctx.offload(
            executor_,
            [this, n] {
                // A throw in the work replaces both the "work" and the "done" entry by one call of
                // errorCaught on this handler.
                if (n % 10 == 0) throw std::runtime_error("refused " + std::to_string(n));
                journal_.add("work " + std::to_string(n));
            },
            [this, n](HandlerContext&) { journal_.add("done " + std::to_string(n)); });
    }
    // Journals the error before passing it on, so a test can tell that it came through here first.
    void errorCaught(HandlerContext& ctx, std::exception_ptr error) override {
        journal_.add("offloader error " + errorText(error));
        ctx.fireErrorCaught(error);
    }

private:
    LedgerExecutor& executor_;
    Journal& journal_;
};

TEST_F(PipelineTest, OffloadedWorkKeepsOrderAndRoutesItsErrors) {
    LedgerExecutor executor(4, 1000);
    Journal policy;
    auto channel = channelWith(
        {std::make_shared<Offloader>(executor, journal_), std::make_shared<Recorder>("policy", policy, true)});
    // Frames go in through execute(), which holds the channel's strand, so no two reads overlap.
    for (int32_t n = 1; n <= 30; ++n)
        channel->execute([&, n] { channel->pipeline().fireBytesRead(frameOf(numbered(n))); });
    // 27 numbers give a "work" and a "done" entry and 3 give an "offloader error": 54 + 3 = 57 =
    // 30 + 27.
    ASSERT_TRUE(journal_.waitFor(30 + 27));
    // A separate wait is needed, as "policy" gets each error only after the offloader has
    // journaled it.
    ASSERT_TRUE(policy.waitFor(3));
    std::vector<std::string> work;
    for (const auto& e : journal_.entries()) {
        // "done" and error entries may fall between the work entries, so the order is checked on
        // the work alone.
        if (e.rfind("work ", 0) == 0) work.push_back(e);
    }
    std::vector<std::string> expected;
    for (int32_t n = 1; n <= 30; ++n) {
        if (n % 10 != 0) expected.push_back("work " + std::to_string(n));
    }
    EXPECT_EQ(work, expected);
    EXPECT_EQ(policy.entries(), (std::vector<std::string>{"policy error refused 10", "policy error refused 20",
                                                          "policy error refused 30"}));
    executor.shutdown();
}

TEST_F(PipelineTest, AFullLedgerExecutorIsAnErrorOfTheOffloadingHandler) {
    LedgerExecutor executor(1, 1);
    std::latch release(1);
    // This job blocks on the latch and uses up the executor, so the next submission has to be
    // refused.
    ASSERT_TRUE(executor.submit(999999, [&] { release.wait(); }));
    Journal policy;
    auto channel = channelWith(
        {std::make_shared<Offloader>(executor, journal_), std::make_shared<Recorder>("policy", policy, true)});
    // The refusal surfaces as an error in the pipeline, not as an exception thrown to this caller.
    channel->pipeline().fireBytesRead(frameOf(numbered(1)));
    // The latch must open before shutdown, or the blocked job would never end.
    release.count_down();
    ASSERT_TRUE(policy.waitFor(1));
    EXPECT_NE(policy.entries()[0].find("Ledger executor is full"), std::string::npos);
    executor.shutdown();
}

TEST(ChannelAttributesTest, SlotsAreTypedAndAtomic) {
    AttributeKey<int64_t> counter("bytesRead");
    // The same name with another type. The int64_t access below comes first and fixes the type of
    // the slot, so access through this key throws.
    AttributeKey<std::string> sameName("bytesRead");
    ChannelAttributes attributes;
    EXPECT_FALSE(attributes.attr(counter).get());
    EXPECT_THROW(attributes.attr(sameName), std::logic_error);

    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each update reads and writes the value as one step; separate get and set calls could
            // lose increments and miss 4 * 5000 = 20000.
            for (int i = 0; i < 5000; ++i)
                attributes.attr(counter).update([](const auto& v) { return v.value_or(0) + 1; });
        });
    }
    // Destroying a jthread joins it, so the total is read only after all four are done.
    threads.clear();
    EXPECT_EQ(attributes.attr(counter).get(), 20000);

    AttributeKey<std::string> nonce("nonce");
    EXPECT_TRUE(attributes.attr(nonce).setIfAbsent("a"));
    // The refused call leaves "a" in place, as getAndRemove shows next before it empties the slot.
    EXPECT_FALSE(attributes.attr(nonce).setIfAbsent("b"));
    EXPECT_EQ(attributes.attr(nonce).getAndRemove(), "a");
    EXPECT_FALSE(attributes.attr(nonce).get());
}

}  // namespace
}  // namespace velmora
