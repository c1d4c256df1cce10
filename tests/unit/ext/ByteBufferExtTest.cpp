/*
 * Checks the byte buffer itself, then the bounded lengths, strings and lists that ByteBufferExt
 * builds on it. Most tests write values, compare the whole buffer as hex and then read it back in
 * the same order, since the bytes carry no field markers. The failure cases separate input that
 * ends too early from input whose announced length is out of bounds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/Message.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {
namespace {

ByteBuffer fromHex(std::string_view hex) { return ByteBuffer(ByteUtils::fromHexString(hex)); }

std::string writtenHex(const ByteBuffer& buf) { return ByteUtils::toHexString(buf.written()); }

TEST(ByteBufferTest, IntegersRoundTripBigEndian) {
    ByteBuffer buf;
    buf.writeInt8(-1);
    buf.writeInt32(-2);
    buf.writeInt64(INT64_MIN);
    buf.writeInt32(0x01020304);
    // Negative numbers appear in two's complement, most significant byte first, so -2 is fffffffe.
    EXPECT_EQ(writtenHex(buf),
              "ff"
              "fffffffe"
              "8000000000000000"
              "01020304");
    EXPECT_EQ(buf.readInt8(), -1);
    EXPECT_EQ(buf.readInt32(), -2);
    EXPECT_EQ(buf.readInt64(), INT64_MIN);
    EXPECT_EQ(buf.readInt32(), 0x01020304);
    EXPECT_EQ(buf.readableBytes(), 0u);
}

TEST(ByteBufferTest, ReadingPastTheEndThrowsAndConsumesNothing) {
    ByteBuffer buf = fromHex("010203");
    // Three bytes are too few for an int32. The reader index has to stay at 0, which is what lets
    // readBytes(3) below still return all of them.
    EXPECT_THROW(buf.readInt32(), BufferUnderflowException);
    EXPECT_EQ(buf.readerIndex(), 0u);
    EXPECT_THROW(buf.readInt64(), BufferUnderflowException);
    EXPECT_THROW(buf.readBytes(4), BufferUnderflowException);
    EXPECT_EQ(buf.readBytes(3), (Bytes{1, 2, 3}));
    EXPECT_THROW(buf.readInt8(), BufferUnderflowException);
    // Reading nothing is allowed even when the buffer is exhausted.
    EXPECT_NO_THROW(buf.readBytes(0));
}

TEST(ByteBufferTest, CapacityGrowsByTheFixedRule) {
    struct Case {
        std::size_t written;
        std::size_t capacity;
    };
    // Capacity starts at 256 and doubles up to 4194304; beyond that it grows in steps of 4194304.
    // An exact fit behaves differently on each side: 4194304 bytes stay at that capacity, but
    // 8388608 bytes already take the next step, to 12582912.
    const std::vector<Case> cases = {
        {0, 256},
        {256, 256},
        {257, 512},
        {512, 512},
        {513, 1024},
        {4096, 4096},
        {4097, 8192},
        {4194303, 4194304},
        {4194304, 4194304},
        {4194305, 8388608},
        {8388608, 12582912},
        {8388609, 12582912},
        {12582913, 16777216},
    };
    for (const Case& c : cases) {
        ByteBuffer buf;
        buf.writeBytes(Bytes(c.written, 0x55));
        EXPECT_EQ(buf.capacity(), c.capacity) << c.written;
        const Bytes padded = buf.paddedToCapacity();
        ASSERT_EQ(padded.size(), c.capacity);
        // The data is all 0x55, so a zero here can only be padding.
        for (std::size_t i = c.written; i < padded.size(); ++i) ASSERT_EQ(padded[i], 0) << i;
    }
    // Growth depends on each append: small appends step through the powers of two.
    ByteBuffer buf(16);
    // Five integers need 20 bytes, four more than the initial 16, and the capacity ends at 64, not
    // 32.
    for (int i = 0; i < 5; ++i) buf.writeInt32(i);
    EXPECT_EQ(buf.capacity(), 64u);
}

TEST(ByteBufferExtTest, BoundedLengthAcceptsZeroToMaxAndNamesTheFieldOtherwise) {
    // Four lengths in a row: 0, 16, 17 and -1, read by the four calls below in turn.
    auto buf = fromHex(
        "00000000"
        "00000010"
        "00000011"
        "ffffffff");
    EXPECT_EQ(ByteBufferExt::readBoundedLength(buf, 16, "thing"), 0);
    EXPECT_EQ(ByteBufferExt::readBoundedLength(buf, 16, "thing"), 16);
    try {
        ByteBufferExt::readBoundedLength(buf, 16, "thing");
        FAIL();
    } catch (const DecodingException& e) {
        EXPECT_STREQ(e.what(), "Illegal thing length on wire: 17 (max 16)");
    }
    // A refused length has still been consumed: this call sees the next four bytes, ffffffff, and
    // not 17 again. That differs from an underflow, which leaves the reader where it was.
    try {
        ByteBufferExt::readBoundedLength(buf, 16, "thing");
        FAIL();
    } catch (const DecodingException& e) {
        EXPECT_STREQ(e.what(), "Illegal thing length on wire: -1 (max 16)");
    }
    auto shortBuf = fromHex("000001");
    EXPECT_THROW(ByteBufferExt::readBoundedLength(shortBuf, 16, "thing"), BufferUnderflowException);
}

TEST(ByteBufferExtTest, CollectionSizeIsBoundedAt65536) {
    // 0x00010000 is 65536 and still allowed; 0x00010001 is one too many.
    auto buf = fromHex(
        "00010000"
        "00010001");
    EXPECT_EQ(ByteBufferExt::readBoundedCollectionSize(buf, "list"), 65536);
    try {
        ByteBufferExt::readBoundedCollectionSize(buf, "list");
        FAIL();
    } catch (const DecodingException& e) {
        EXPECT_STREQ(e.what(), "Illegal list length on wire: 65537 (max 65536)");
    }
}

TEST(ByteBufferExtTest, StringsRoundTripWithByteLengths) {
    ByteBuffer buf;
    ByteBufferExt::writeString(buf, "\xE2\x82\xAC");  // one character, three bytes
    ByteBufferExt::writeString(buf, "");
    ByteBufferExt::writeNullableString(buf, std::nullopt);
    ByteBufferExt::writeNullableString(buf, std::string("x"));
    EXPECT_EQ(writtenHex(buf),
              "00000003e282ac"
              "00000000"
              "00000000"
              "0000000178");
    EXPECT_EQ(ByteBufferExt::readString(buf), "\xE2\x82\xAC");
    // This and the next read meet the same four zero bytes. The plain read yields an empty string
    // and the nullable one yields no value.
    EXPECT_EQ(ByteBufferExt::readString(buf), "");
    EXPECT_EQ(ByteBufferExt::readNullableString(buf), std::nullopt);
    EXPECT_EQ(ByteBufferExt::readNullableString(buf), std::optional<std::string>("x"));
}

TEST(ByteBufferExtTest, StringLengthIsBoundedAndTruncatedTextIsAnUnderflow) {
    // 0x00100001 is 1048577, one above the limit. No text follows, yet the error is about the
    // length, so the bound is checked before the bytes are fetched.
    auto tooLong = fromHex("00100001");
    try {
        ByteBufferExt::readString(tooLong);
        FAIL();
    } catch (const DecodingException& e) {
        EXPECT_STREQ(e.what(), "Illegal string length on wire: 1048577 (max 1048576)");
    }
    // Length 5 is legal but only four bytes follow, which makes this an underflow and not a
    // decoding error.
    auto truncated = fromHex(
        "00000005"
        "61626364");
    EXPECT_THROW(ByteBufferExt::readString(truncated), BufferUnderflowException);

    ByteBuffer atLimit;
    ByteBufferExt::writeString(atLimit, std::string(1048576, 'a'));
    EXPECT_EQ(ByteBufferExt::readString(atLimit).size(), 1048576u);
}

TEST(ByteBufferExtTest, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // A cut-off sequence gives one replacement for its valid prefix: F1 80 80, E1 80 and C2 give
    // three in a row before "b". Where the second byte is not allowed after the lead, as in ED A0
    // 80, each byte is replaced on its own, again giving three.
    const std::vector<Case> cases = {
        {"well-formed mix", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"truncated sequences and strays", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"overlong two-byte", "\xC0\xAF", R + R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 lead", "\xF5\x80", R + R},
        {"truncated at end", "ab\xE2\x82", "ab" + R},
        {"lone continuation", "\x80", R},
        {"max code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // Each input is decoded directly and also sent through a buffer, so both routes have to
        // agree.
        EXPECT_EQ(ByteBufferExt::decodeUtf8(asBytes(c.input)), c.expected) << c.name;
        ByteBuffer buf;
        ByteBufferExt::writeString(buf, c.input);
        EXPECT_EQ(ByteBufferExt::readString(buf), c.expected) << c.name;
    }
}

// Smallest possible list element: its body is one int32, so in the hex below whatever is not a
// value must be a count.
struct Line : Message {
    int32_t value = 0;
    explicit Line(int32_t v = 0) : value(v) {}
    void read(ByteBuffer& buf) override { value = buf.readInt32(); }
    void write(ByteBuffer& buf) const override { buf.writeInt32(value); }
};

TEST(ByteBufferExtTest, WriteListWritesCountThenElementsOfRecordsOrPointers) {
    ByteBuffer buf;
    ByteBufferExt::writeList(buf, std::vector<Line>{Line(1), Line(2)});
    // Elements held by pointer are written like plain records, with no extra marker: count 1, then
    // the value 3.
    ByteBufferExt::writeList(buf, std::vector<std::shared_ptr<Line>>{std::make_shared<Line>(3)});
    ByteBufferExt::writeList(buf, std::vector<Line>{});
    EXPECT_EQ(writtenHex(buf),
              "00000002"
              "00000001"
              "00000002"
              "00000001"
              "00000003"
              "00000000");
}

}  // namespace
}  // namespace velmora
