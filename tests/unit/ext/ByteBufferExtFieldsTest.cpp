/*
 * Checks how ByteBufferExt puts strings, booleans, decimals, integers, lists and sets on the wire
 * and how it refuses bad input. Decimals and integers travel as counted strings, so the str helper
 * supplies expected bytes as well as hand-made input for them. Content that breaks a limit or a
 * format is expected as DecodingException, while bytes that run out are expected as
 * BufferUnderflowException.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/ext/BufferUnderflowException.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/model/message/ReceiptMessage.h"

// A specialization has to be declared before the first use that would instantiate it, so this
// stands ahead of the set test below.
template <>
struct std::hash<velmora::ReceiptMessage> {
    std::size_t operator()(const velmora::ReceiptMessage& m) const noexcept { return m.hash(); }
};

namespace velmora {
namespace {

// Gives the wire form of a text: a four-byte big-endian byte count, then the bytes.
Bytes str(const std::string& s) {
    ByteBuffer b;
    ByteBufferExt::writeString(b, s);
    return b.release();
}

// Returns the message of a DecodingException, or a marker when nothing is thrown. Other exception
// types pass through and fail the calling test.
std::string decodingError(const std::function<void()>& read) {
    try {
        read();
    } catch (const DecodingException& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ByteBufferExt, StringsAreByteCountedUtf8) {
    EXPECT_EQ(str("abc"), (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(str("\xC3\xA9"), (Bytes{0, 0, 0, 2, 0xC3, 0xA9}));

    ByteBuffer absent;
    ByteBufferExt::writeNullableString(absent, std::nullopt);
    // Absent and empty share one wire form, so a nullable read cannot tell them apart and reports
    // absent.
    EXPECT_EQ(absent.release(), str(""));
    ByteBuffer empty(str(""));
    EXPECT_FALSE(ByteBufferExt::readNullableString(empty).has_value());

    // 0xC3 announces a two-byte character, but 0x28 is no continuation byte. The lead turns into
    // U+FFFD and the 0x28 survives as "(".
    ByteBuffer malformed(Bytes{0, 0, 0, 2, 0xC3, 0x28});
    EXPECT_EQ(ByteBufferExt::readString(malformed), "\xEF\xBF\xBD(");

    ByteBuffer atLimit(str(std::string(1048576, 'x')));
    EXPECT_EQ(ByteBufferExt::readString(atLimit).size(), 1048576u);
    std::string threeByteChars;
    // The limit counts bytes, not characters: 400000 characters of three bytes make 1200000 bytes,
    // above 1048576, although the character count is far below it.
    for (int i = 0; i < 400000; ++i) threeByteChars += "\xE2\x82\xAC";
    EXPECT_EQ(decodingError([&] {
                  ByteBuffer b(str(threeByteChars));
                  ByteBufferExt::readString(b);
              }),
              "Illegal string length on wire: 1200000 (max 1048576)");
    EXPECT_EQ(decodingError([] {
                  // The length is a signed 32-bit number, so four 0xFF bytes read as -1 and are
                  // refused instead of being taken as a huge size.
                  ByteBuffer b(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
                  ByteBufferExt::readString(b);
              }),
              "Illegal string length on wire: -1 (max 1048576)");
}

TEST(ByteBufferExt, BoolIsAnyNonZeroByte) {
    ByteBuffer b(Bytes{0, 1, 2, 0xFF});
    EXPECT_FALSE(ByteBufferExt::readBool(b));
    EXPECT_TRUE(ByteBufferExt::readBool(b));
    EXPECT_TRUE(ByteBufferExt::readBool(b));
    EXPECT_TRUE(ByteBufferExt::readBool(b));
    ByteBuffer w;
    ByteBufferExt::writeBool(w, true);
    ByteBufferExt::writeBool(w, false);
    EXPECT_EQ(w.release(), (Bytes{1, 0}));
}

TEST(ByteBufferExt, DecimalsKeepTheirScale) {
    struct Case {
        const char* written;  // value written (parsed from this text)
        const char* wire;     // its text on the wire
    };
    // Trailing zeros survive, and exponents are written out in plain digits: 1E+3 goes out as
    // "1000", while 0E-8 becomes "0.00000000" and keeps its scale of 8.
    const Case cases[] = {{"1.10", "1.10"}, {"0.01", "0.01"}, {"0.01000000", "0.01000000"}, {"1E+3", "1000"},
                          {"-2.5", "-2.5"}, {"0", "0"},       {"0E-8", "0.00000000"},       {"1000", "1000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const Decimal value = Decimal::parse(c.written);
        ByteBuffer w;
        ByteBufferExt::writeDecimal(w, value);
        const Bytes bytes = w.release();
        EXPECT_EQ(bytes, str(c.wire));
        ByteBuffer r(bytes);
        const Decimal back = ByteBufferExt::readDecimal(r);
        EXPECT_EQ(back.compareTo(value), 0);
        // The scale is compared with that of the wire text, not of the original value: 1E+3 has
        // scale -3 but comes back from "1000" with scale 0.
        EXPECT_EQ(back.scale(), Decimal::parse(c.wire).scale());
    }
    // Exponent notation is still accepted on reading, and there the negative scale is kept.
    ByteBuffer exponent(str("1E+2"));
    const Decimal hundred = ByteBufferExt::readDecimal(exponent);
    EXPECT_EQ(hundred.compareTo(Decimal::of(100)), 0);
    EXPECT_EQ(hundred.scale(), -2);
}

TEST(ByteBufferExt, DecimalTextsAreBounded) {
    // 63 zeros and a 1 make 64 decimal places, the largest scale accepted; the refused list below
    // has the same text with one more zero.
    const std::string ok64 = "0." + std::string(63, '0') + "1";
    ByteBuffer scale64(str(ok64));
    EXPECT_EQ(ByteBufferExt::readDecimal(scale64).scale(), 64);
    ByteBuffer exp64(str("1E+64"));
    EXPECT_EQ(ByteBufferExt::readDecimal(exp64).scale(), -64);

    // Covers three kinds of refusal: malformed text, a scale beyond 64 in either direction, and a
    // text of 129 characters, one more than the longest accepted below.
    const std::string refused[] = {"",
                                   "abc",
                                   "1.2.3",
                                   "1E",
                                   "0x10",
                                   " 1",
                                   "1E+65",
                                   "1E-65",
                                   "0." + std::string(64, '0') + "1",
                                   std::string(129, '1')};
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        ByteBuffer b(str(text));
        EXPECT_THROW(ByteBufferExt::readDecimal(b), DecodingException);
    }
    ByteBuffer longest(str(std::string(128, '1')));
    EXPECT_EQ(ByteBufferExt::readDecimal(longest).precision(), 128);
}

TEST(ByteBufferExt, IntegerTexts) {
    struct Case {
        const char* text;
        const char* value;
    };
    // Leading zeros and a plus sign are accepted on reading, and the last value, 2 to the power
    // 128, shows that no 128-bit type bounds the result.
    const Case accepted[] = {{"0005", "5"},
                             {"+7", "7"},
                             {"-3", "-3"},
                             {"0", "0"},
                             {"340282366920938463463374607431768211456", "340282366920938463463374607431768211456"}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.text);
        ByteBuffer b(str(c.text));
        EXPECT_EQ(ByteBufferExt::readInteger(b), BigInt(c.value));
    }
    // 100 digits are the most accepted; the 101 ones in the list below are refused.
    ByteBuffer hundred(str(std::string(100, '9')));
    EXPECT_EQ(ByteBufferExt::readInteger(hundred).str(), std::string(100, '9'));

    const std::string refused[] = {"", "-", "+", "12a", "1.0", "1E3", " 1", "0x5", std::string(101, '1')};
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        ByteBuffer b(str(text));
        EXPECT_THROW(ByteBufferExt::readInteger(b), DecodingException);
    }

    ByteBuffer w;
    ByteBufferExt::writeInteger(w, BigInt(0));
    ByteBufferExt::writeInteger(w, BigInt(-42));
    ByteBufferExt::writeNullableInteger(w, std::nullopt);
    // The expected bytes are three counted strings in a row, with the absent integer as an empty
    // string.
    EXPECT_EQ(w.release(), [] {
        Bytes out = str("0");
        for (const Bytes& b : {str("-42"), str("")}) out.insert(out.end(), b.begin(), b.end());
        return out;
    }());
    ByteBuffer absent(str(""));
    EXPECT_FALSE(ByteBufferExt::readNullableInteger(absent).has_value());
    // Only an empty text means absent. Other text that is no number still throws, so damaged input
    // is not mistaken for a missing value.
    ByteBuffer bad(str("x"));
    EXPECT_THROW(ByteBufferExt::readNullableInteger(bad), DecodingException);
}

TEST(ByteBufferExt, StringListsAndMessageListsAreCounted) {
    ByteBuffer w;
    ByteBufferExt::writeStringList(w, {"a", "bc"});
    const Bytes bytes = w.release();
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'}));
    ByteBuffer r(bytes);
    EXPECT_EQ(ByteBufferExt::readStringList(r), (std::vector<std::string>{"a", "bc"}));

    EXPECT_EQ(decodingError([] {
                  // The bytes 0, 1, 0, 1 are the count 65537. No elements follow, so the error
                  // shows that the count is checked before any element is read.
                  ByteBuffer b(Bytes{0, 1, 0, 1});
                  ByteBufferExt::readStringList(b);
              }),
              "Illegal string list length on wire: 65537 (max 65536)");
    EXPECT_EQ(decodingError([] {
                  ByteBuffer b(Bytes{0, 1, 0, 1});
                  ByteBufferExt::readList<ReceiptMessage>(b);
              }),
              "Illegal list length on wire: 65537 (max 65536)");

    ByteBuffer emptyList(Bytes{0, 0, 0, 0});
    EXPECT_TRUE(ByteBufferExt::readList<ReceiptMessage>(emptyList).empty());

    // A count is never trusted for memory: a huge announced list over few bytes fails on the bytes.
    ByteBuffer shortList(Bytes{0, 1, 0, 0, 0, 0, 0, 0});
    // The count 65536 is within the limit, so it passes that check, and the read fails because
    // only four bytes are left for the elements.
    EXPECT_THROW(ByteBufferExt::readList<ReceiptMessage>(shortList), BufferUnderflowException);
}

TEST(ByteBufferExt, SetsKeepTheFirstOfEqualElements) {
    const ReceiptMessage a("t1", "r", "h1");
    const ReceiptMessage b("t2", "r", "h2");
    ByteBuffer w;
    ByteBufferExt::writeList(w, std::vector<ReceiptMessage>{a, b, a});
    ByteBuffer r(w.release());
    // A set is read from the same layout as a list, so a repeated element can arrive. The second a
    // is dropped and the order of first appearance stays.
    const auto set = ByteBufferExt::readSet<ReceiptMessage>(r);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.items()[0], a);
    EXPECT_EQ(set.items()[1], b);

    EXPECT_EQ(decodingError([] {
                  ByteBuffer bad(Bytes{0, 1, 0, 1});
                  ByteBufferExt::readSet<ReceiptMessage>(bad);
              }),
              "Illegal set length on wire: 65537 (max 65536)");

    ByteBuffer again;
    ByteBufferExt::writeSet(again, set);
    // The count written is that of the distinct elements, 2, not the 3 that were read.
    EXPECT_EQ(again.readInt32(), 2);
}

}  // namespace
}  // namespace velmora
