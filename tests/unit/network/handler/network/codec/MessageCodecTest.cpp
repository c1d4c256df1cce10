/*
 * Checks the wire format in both directions, comparing the encoder's output with bytes put
 * together by hand and feeding such bytes to the codec. A frame is a 4-byte length and a body, and
 * a body holds messages one after another, each with version, send time, type code and fields.
 * Encoder and decoder work from one fixed clock, which makes the stamped times and the age of a
 * message predictable. A call to receive returns the messages it could decode together with an
 * optional error, and a codec that has failed gives out nothing more, so cases start with a fresh
 * one.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <limits>
#include <string>

#include "model/message/MessageSamples.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/network/handler/network/codec/EncodingException.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

constexpr int64_t kNow = 1700000000000;
const std::string kVersion = "3.4.0";
using test::concat;
using test::i64;
using test::str;

// The length is big-endian and counts the body alone, not its own 4 bytes. Nothing is checked
// here, so tests can frame bodies that the encoder would not produce.
Bytes frameOf(const Bytes& body) {
    ByteBuffer b;
    b.writeInt32(static_cast<int32_t>(body.size()));
    b.writeBytes(ByteSpan(body));
    return b.release();
}
// One message in a body: header and fields.
Bytes bodyPart(int8_t code, const Bytes& fields, int64_t sendTime = kNow, const std::string& version = kVersion) {
    // The fields follow the header without a length of their own, so parts can simply be joined
    // into one body. The defaults give a message that is on time and has the matching version.
    return concat({str(version), i64(sendTime), {static_cast<uint8_t>(code)}, fields});
}

class MessageCodecTest : public ::testing::Test {
protected:
    void SetUp() override { clock_.setFixed(kNow); }

    // Each call gives a codec with no bytes held over and no failure behind it. The 10000 is the
    // greatest age in milliseconds, which AgeRule probes at its edge.
    MessageCodec codec() const { return MessageCodec(MessageDecoder(kVersion, 10000, clock_), encoder_); }

    // Must stay above encoder_: members are initialised in the order of declaration, and the
    // encoder's initialiser uses the clock.
    Clock clock_;
    std::shared_ptr<const MessageEncoder> encoder_ = std::make_shared<MessageEncoder>(kVersion, clock_);
};

TEST_F(MessageCodecTest, HeartBeatFrameIs22Bytes) {
    const Bytes frame = encoder_->encodeFrame(HeartBeatMessage());
    // A heartbeat has no fields, so its body is the header alone: 4 bytes of version length, 5
    // characters, 8 bytes of time and 1 of type code make 18, or 0x12. The frame's own length
    // field brings it to 22.
    EXPECT_EQ(frame, concat({{0, 0, 0, 0x12}, {0, 0, 0, 5}, {'3', '.', '4', '.', '0'}, i64(kNow), {1}}));

    auto c = codec();
    auto received = c.receive(frame);
    EXPECT_FALSE(received.error);
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_NE(dynamic_cast<HeartBeatMessage*>(received.messages[0].get()), nullptr);
}

TEST_F(MessageCodecTest, NewClientBytes) {
    const std::string uid = "02" + std::string(64, 'a');
    const NewClient message(NodeInfo(uid, NetworkAddress("10.0.0.7", 9190)));
    // 0x42 is 66, the 2 + 64 characters of the uid, and 8 is the length of the address text. The
    // port takes 4 bytes, and 0x23E6 is 9190.
    const Bytes fields = concat({{0, 0, 0, 0x42},
                                 Bytes(uid.begin(), uid.end()),
                                 {0, 0, 0, 8},
                                 {'1', '0', '.', '0', '.', '0', '.', '7'},
                                 {0, 0, 0x23, 0xE6}});
    const Bytes frame = encoder_->encodeFrame(message);
    EXPECT_EQ(frame, frameOf(bodyPart(4, fields)));

    auto c = codec();
    auto received = c.receive(frame);
    ASSERT_EQ(received.messages.size(), 1u);
    const auto* back = dynamic_cast<NewClient*>(received.messages[0].get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, message);
}

// A frame may have 33554432 bytes, 32 MiB, with its length field included. That leaves 33554428
// for the body, so 0x01FFFFFC passes and 0x01FFFFFD does not. The other two lengths have the top
// bit set and would be negative as signed numbers; they are refused too.
TEST_F(MessageCodecTest, FrameLimitCountsTheLengthField) {
    auto accepted = codec();
    // Only the length is sent. No error at this point means that the codec accepts it and waits
    // for the body.
    auto received = accepted.receive(Bytes{0x01, 0xFF, 0xFF, 0xFC});  // 33554428
    EXPECT_FALSE(received.error);
    EXPECT_FALSE(accepted.failed());

    for (const Bytes& length : {Bytes{0x01, 0xFF, 0xFF, 0xFD}, Bytes{0x80, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
        auto c = codec();
        // Refused on the 4 bytes alone; what follows is never looked at.
        auto refused = c.receive(concat({length, {1, 2, 3}}));
        ASSERT_TRUE(refused.error);
        EXPECT_TRUE(c.failed());
        // The frame is well formed, but after a failure the codec delivers no more messages.
        EXPECT_TRUE(c.receive(frameOf(bodyPart(1, {}))).messages.empty());
    }
}

TEST_F(MessageCodecTest, FrameAtTheLimitIsDecoded) {
    constexpr std::size_t kMaxBody = 33554428;
    std::vector<std::string> keys(31, std::string(1048576, 'k'));
    keys.emplace_back();
    // Takes keys by reference, so the second call sees the last key after it has been filled up.
    const auto bodyOf = [&] {
        return bodyPart(11, test::wireOf(GenesisBlockMessage(1, "p", 2, "h", "", "", 1, keys, 0)));
    };
    const std::size_t base = bodyOf().size();
    ASSERT_LT(base, kMaxBody);
    // The base was measured with the last key empty, its length prefix already counted. Each
    // character now adds exactly one byte, so the body ends on the limit to the byte.
    keys.back() = std::string(kMaxBody - base, 'k');
    const Bytes frame = frameOf(bodyOf());
    ASSERT_EQ(frame.size(), 33554432u);

    auto c = codec();
    auto received = c.receive(frame);
    EXPECT_FALSE(received.error);
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_EQ(dynamic_cast<GenesisBlockMessage&>(*received.messages[0]).getPromoters().size(), 32u);
    // The encoder sends a frame of exactly the limit.
    EXPECT_EQ(encoder_->encodeFrame(GenesisBlockMessage(1, "p", 2, "h", "", "", 1, keys, 0)).size(), 33554432u);
}

// One version has a trailing space and the other is a prefix of the node's own, so a comparison
// that trims or looks only at the beginning would let one of them through.
TEST_F(MessageCodecTest, ProtocolVersionMustMatchExactly) {
    for (const std::string peer : {"3.4.0 ", "3.4"}) {
        auto c = codec();
        auto received = c.receive(frameOf(bodyPart(1, {}, kNow, peer)));
        ASSERT_TRUE(received.error);
        // The three escaped bytes are one dash in UTF-8. The space behind them is needed, because
        // a hex escape goes on for as long as hex digits follow.
        EXPECT_EQ(std::string(received.error->what()), "protocol version mismatch: this node runs 3.4.0, peer sent " +
                                                           peer + " \xE2\x80\x94 one of the two needs upgrading");
    }
}

TEST_F(MessageCodecTest, UnknownTypeCodesPrintSigned) {
    for (const auto& [code, text] : {std::pair{16, "16"}, std::pair{0x80, "-128"}, std::pair{0xC8, "-56"},
                                     std::pair{0xFF, "-1"}, std::pair{0, "0"}}) {
        auto c = codec();
        // The code travels as one signed byte, and the error prints it that way: 0xC8 is 200,
        // which becomes 200 - 256 = -56.
        auto received = c.receive(frameOf(bodyPart(static_cast<int8_t>(code), {})));
        ASSERT_TRUE(received.error);
        EXPECT_EQ(std::string(received.error->what()), std::string("Unknown message type ") + text + " on wire");
    }
}

// The age is the node's time minus the send time, and a message is dropped when it exceeds 10000
// ms: 10000 passes, 10001 does not, and a time in the future passes. Main blocks, code 10, are
// exempt. The smallest send time is there because subtracting it from the node's time goes beyond
// 64 bits; such a message must still count as old and not wrap round to a future one.
TEST_F(MessageCodecTest, AgeRule) {
    const Bytes transfer = test::wireOf(test::sampleTransfer());
    const Bytes mainBlock = test::wireOf(test::sampleMainBlock());
    const Bytes proposal = test::wireOf(test::samplePendingBlock());
    const Bytes vote = test::wireOf(test::sampleVote());
    const Bytes certificate = test::wireOf(test::sampleCertificate());
    const struct {
        int8_t code;
        const Bytes* fields;
        int64_t sendTime;
        bool delivered;
    } cases[] = {
        {5, &transfer, kNow - 10000, true},
        {5, &transfer, kNow - 10001, false},
        {5, &transfer, kNow + 60000, true},
        {5, &transfer, std::numeric_limits<int64_t>::min(), false},
        {5, &transfer, std::numeric_limits<int64_t>::max(), true},
        {10, &mainBlock, kNow - 3600000, true},
        {10, &mainBlock, std::numeric_limits<int64_t>::min(), true},
        // A proposal has the main block's body but not its exemption.
        {9, &proposal, kNow - 10000, true},
        {9, &proposal, kNow - 10001, false},
        {8, &vote, kNow - 10000, true},
        {8, &vote, kNow - 10001, false},
        {21, &certificate, kNow - 10000, true},
        {21, &certificate, kNow - 10001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " sent at " + std::to_string(c.sendTime));
        auto codec_ = codec();
        auto received =
            codec_.receive(concat({frameOf(bodyPart(c.code, *c.fields, c.sendTime)), frameOf(bodyPart(1, {}))}));
        EXPECT_FALSE(received.error);
        // The heartbeat behind it is always delivered: a stale message closes nothing.
        ASSERT_EQ(received.messages.size(), c.delivered ? 2u : 1u);
        EXPECT_NE(dynamic_cast<HeartBeatMessage*>(received.messages.back().get()), nullptr);
    }
}

TEST_F(MessageCodecTest, AProposalAndAMainBlockShareTheBodyAndDifferInTheCode) {
    const Bytes body = test::wireOf(test::sampleMainBlock());
    // The premise of the test: if the two bodies differed, the type could be told from the fields,
    // and the code would not be proven to decide it.
    ASSERT_EQ(test::wireOf(test::samplePendingBlock()), body);
    auto c = codec();
    auto received = c.receive(concat({frameOf(bodyPart(9, body)), frameOf(bodyPart(10, body))}));
    EXPECT_FALSE(received.error);
    ASSERT_EQ(received.messages.size(), 2u);
    const auto* proposal = dynamic_cast<PendingBlockMessage*>(received.messages[0].get());
    ASSERT_NE(proposal, nullptr);
    EXPECT_TRUE(*proposal == test::samplePendingBlock());
    EXPECT_FALSE(*proposal == test::sampleMainBlock());  // same fields, another kind
    EXPECT_NE(dynamic_cast<MainBlockMessage*>(received.messages[1].get()), nullptr);
    // Encoded again, the proposal keeps code 9, so the encoder goes by the kind of the message and
    // not by its content.
    EXPECT_EQ(encoder_->encodeFrame(*proposal), frameOf(bodyPart(9, body)));
}

// Nothing in a body says how many messages it has or where one ends. Each decoder must use up
// exactly its own bytes, or the next header is read from the wrong place; the transfer in the
// middle would show that in the proof behind it.
TEST_F(MessageCodecTest, SeveralMessagesShareABody) {
    const Bytes body = concat({bodyPart(1, {}), bodyPart(5, test::wireOf(test::sampleTransfer())),
                               bodyPart(18, test::wireOf(ProofMessage("sig")))});
    auto c = codec();
    auto received = c.receive(frameOf(body));
    EXPECT_FALSE(received.error);
    ASSERT_EQ(received.messages.size(), 3u);
    const auto* transfer = dynamic_cast<TransferTransactionMessage*>(received.messages[1].get());
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(*transfer, test::sampleTransfer());
    EXPECT_EQ(transfer->getNonce(), 7);
}

// The result carries both the messages decoded before the fault and the error, so a caller can
// still handle the good ones before it deals with the connection.
TEST_F(MessageCodecTest, MessagesBeforeAnErrorAreHandedOnFirst) {
    const Bytes transfer = test::wireOf(test::sampleTransfer());
    const Bytes partial(transfer.begin(), transfer.begin() + 20);
    auto c = codec();
    auto received = c.receive(frameOf(concat({bodyPart(1, {}), bodyPart(5, partial)})));
    ASSERT_EQ(received.messages.size(), 1u);
    ASSERT_TRUE(received.error);
    EXPECT_STREQ(received.error->what(), "Frame body ends inside a TRANSFER_TRANSACTION message");

    auto header = codec();
    // The second message stops after its version, with the send time and the type code missing.
    auto cutHeader = header.receive(frameOf(concat({bodyPart(1, {}), str(kVersion)})));
    EXPECT_EQ(cutHeader.messages.size(), 1u);
    ASSERT_TRUE(cutHeader.error);
    EXPECT_STREQ(cutHeader.error->what(), "Frame body ends inside a message header");
}

TEST_F(MessageCodecTest, FieldErrorsBecomeDecodingErrors) {
    auto c = codec();
    // An epoch index of 3, a mode byte of 3 and a bound of 0. The body has its full length, so the
    // error comes from the value of the mode and not from a body that ends too soon.
    const Bytes badMode = concat({i64(3), {3}, i64(0)});
    auto received = c.receive(frameOf(bodyPart(12, badMode)));
    ASSERT_TRUE(received.error);
    EXPECT_STREQ(received.error->what(), "Sync mode by name: 3 not found");
}

// A frame with length 0 is neither a message nor an error, and the one behind it is read as usual.
TEST_F(MessageCodecTest, EmptyBodyIsPassedOver) {
    auto c = codec();
    auto received = c.receive(concat({frameOf({}), frameOf(bodyPart(1, {}))}));
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.messages.size(), 1u);
}

TEST_F(MessageCodecTest, BytesMayArriveInAnyChunks) {
    const Bytes stream =
        concat({encoder_->encodeFrame(test::sampleEpochResponse()), encoder_->encodeFrame(HeartBeatMessage()),
                encoder_->encodeFrame(EpochRequestMessage(2, SyncMode::LIGHT, 0))});
    auto c = codec();
    std::vector<std::unique_ptr<Message>> messages;
    // One byte at a time cuts through every length, header and field, so the codec has to keep the
    // unfinished frame from call to call.
    for (const uint8_t byte : stream) {
        auto received = c.receive(ByteSpan(&byte, 1));
        ASSERT_FALSE(received.error);
        for (auto& m : received.messages) messages.push_back(std::move(m));
    }
    ASSERT_EQ(messages.size(), 3u);
    const auto* response = dynamic_cast<EpochResponseMessage*>(messages[0].get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->getMainBlocks(), test::sampleEpochResponse().getMainBlocks());
    const auto* request = dynamic_cast<EpochRequestMessage*>(messages[2].get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->getEpochIndex(), 2);
}

// The last two are kinds that other tests here encode without trouble. They are refused because
// they were default-constructed and nothing was filled in.
TEST_F(MessageCodecTest, EncoderRefusesWhatCannotBeSent) {
    EXPECT_THROW(encoder_->encodeFrame(test::sampleReward()), EncodingException);
    EXPECT_THROW(encoder_->encodeFrame(NewClient()), EncodingException);
    EXPECT_THROW(encoder_->encodeFrame(EpochRequestMessage()), EncodingException);
}

TEST_F(MessageCodecTest, EncoderRefusesAnOverlongFrameWithAWarning) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto logger = std::make_shared<spdlog::logger>("MessageEncoder", sink);
    // Has to be registered before the encode call, so that the encoder's warning goes to this ring
    // buffer.
    spdlog::register_logger(logger);

    // 32 strings of 1 MiB: the body alone passes 32 MiB.
    std::vector<std::string> keys(32, std::string(1048576, 'k'));
    const GenesisBlockMessage huge(1, "p", 2, "h", "", "", 1, keys, 0);
    EXPECT_THROW(encoder_->encodeFrame(huge), EncodingException);
    // The registry belongs to the whole process. A logger left in it would take the lines of later
    // tests, and registering the name a second time would throw.
    spdlog::drop("MessageEncoder");

    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[warning]"), std::string::npos);
    EXPECT_NE(lines[0].find("GENESIS_BLOCK"), std::string::npos);

    // The encoder stays usable.
    EXPECT_EQ(encoder_->encodeFrame(HeartBeatMessage()).size(), 22u);
}

}  // namespace
}  // namespace velmora
