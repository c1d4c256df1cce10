/*
 * Checks the conversions between bytes and hex text, the scaling of decimal amounts to integers,
 * and the append helpers that build binary fields. The hex writer has one exact form while the
 * reader is lenient, so the tests fix what the reader skips and how it pairs the digits that
 * remain.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/Decimal.h"

namespace velmora {
namespace {

TEST(ByteUtils, ToHexStringIsLowercaseTwoDigitsPerByte) {
    EXPECT_EQ(ByteUtils::toHexString(Bytes{}), "");
    EXPECT_EQ(ByteUtils::toHexString(Bytes{0x00, 0xff, 0x10}), "00ff10");
    EXPECT_EQ(ByteUtils::toHexString(Bytes{0xab, 0xcd, 0xef, 0x01}), "abcdef01");
    Bytes every(256);
    for (std::size_t b = 0; b < every.size(); ++b) every[b] = static_cast<uint8_t>(b);
    const std::string text = ByteUtils::toHexString(every);
    for (std::size_t b = 0; b < every.size(); ++b) {
        const char expected[] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 0x0f]};
        ASSERT_EQ(text.substr(2 * b, 2), std::string(expected, 2)) << b;
    }
}

TEST(ByteUtils, ToHexStringOfAWidthPadsWithZeroDigitsAndNeverCuts) {
    // Width counts bytes, not digits, and the zeros go on the right: two bytes at width 4 give 8
    // digits. A width below the input length changes nothing.
    const struct {
        Bytes bytes;
        std::size_t width;
        const char* expected;
    } cases[] = {
        {{}, 0, ""},
        {{}, 2, "0000"},
        {{0xab, 0x01}, 4, "ab010000"},
        {{0xab, 0x01}, 2, "ab01"},
        {{0xab, 0x01, 0xff}, 1, "ab01ff"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteUtils::toHexString(c.bytes, c.width), c.expected) << c.width;
    // Two digits for each of that many bytes is more than size_t can count.
    EXPECT_THROW(ByteUtils::toHexString(Bytes{}, std::numeric_limits<std::size_t>::max()), std::length_error);
}

TEST(ByteUtils, FromHexStringIsLenient) {
    // Characters that are not hex digits are dropped, and an odd count of digits gets a leading
    // zero. So 0x1f loses only its x, leaving 01f, which reads as 00 1f.
    const struct {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"abc", {0x0a, 0xbc}},
        {"0x1f", {0x00, 0x1f}},
        {"12 34", {0x12, 0x34}},
        {"zz", {}},
        {"", {}},
        {"ABCDEF", {0xab, 0xcd, 0xef}},
        {"abcdef", {0xab, 0xcd, 0xef}},
        {"f", {0x0f}},
        {"g1h2-3", {0x01, 0x23}},
        {"abcd12z4", {0x0a, 0xbc, 0xd1, 0x24}},  // a stray character after clean pairs still shifts the digits
        {"\xc3\xa9"
         "ff",
         {0xff}},  // UTF-8 bytes of a non-ASCII letter are skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteUtils::fromHexString(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ByteUtils, HexRoundTripsAnyBytes) {
    // A fixed seed gives the same bytes in each run, so a failure repeats.
    std::mt19937 rng(7);
    for (std::size_t len = 0; len < 70; ++len) {
        Bytes bytes(len);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(ByteUtils::fromHexString(ByteUtils::toHexString(bytes)), bytes);
    }
}

TEST(ByteUtils, ToScaledLongRoundsHalfUpToEightDigits) {
    // Amounts are multiplied by 10^8 and ties round away from zero, so 0.000000005 is half a unit
    // and becomes 1, and its negative becomes -1. The row ending in 8074 rounds down to the
    // maximum and still fits.
    const struct {
        const char* amount;
        int64_t expected;
    } cases[] = {
        {"1.5", 150000000},
        {"0.000000005", 1},
        {"-0.000000005", -1},
        {"0.000000004", 0},
        {"-0.000000004", 0},
        {"0.01", 1000000},
        {"1E+2", 10000000000},
        {"0", 0},
        {"92233720368.54775807", std::numeric_limits<int64_t>::max()},
        {"92233720368.547758074", std::numeric_limits<int64_t>::max()},
        {"-92233720368.54775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteUtils::toScaledLong(Decimal::parse(c.amount)), c.expected) << c.amount;
    }
    EXPECT_THROW(ByteUtils::toScaledLong(Decimal::parse("92233720368.54775808")), ArithmeticException);
    // The extra digit 5 rounds up to one past the maximum, so the range must hold for the rounded
    // value.
    EXPECT_THROW(ByteUtils::toScaledLong(Decimal::parse("92233720368.547758075")), ArithmeticException);
    EXPECT_THROW(ByteUtils::toScaledLong(Decimal::parse("-92233720368.54775809")), ArithmeticException);
    EXPECT_THROW(ByteUtils::toScaledLong(Decimal::parse("1E+30")), ArithmeticException);
}

TEST(ByteUtils, AppendsBigEndianFields) {
    Bytes out;
    // In two's complement -2 is seven ff bytes, then fe.
    ByteUtils::appendInt64BE(out, -2);
    ByteUtils::appendInt32BE(out, 0x01020304);
    ByteUtils::appendInt32BE(out, std::numeric_limits<int32_t>::min());
    ByteUtils::appendBytes(out, Bytes{0xaa});
    // A non-ASCII letter goes in as its UTF-8 bytes c3 b6, with no length or terminator around the
    // text.
    ByteUtils::appendUtf8(out, "v\xc3\xb6");
    EXPECT_EQ(ByteUtils::toHexString(out),
              "fffffffffffffffe"
              "01020304"
              "80000000"
              "aa"
              "76c3b6");
}

}  // namespace
}  // namespace velmora
