/*
 * Pins the exact bytes that TokenPayload produces for a token operation, along with the operation
 * names of TokenOp. The layout is one code byte, three length-prefixed strings, the decimals as
 * four big-endian bytes, then cap, amount and a last string, each length-prefixed too. Most
 * expectations compare hex, where every byte takes two digits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/TokenOp.h"
#include "velmora/util/TokenPayload.h"

namespace velmora {
namespace {

std::string hex(const Bytes& b) { return ByteUtils::toHexString(b); }

TEST(TokenOpTest, NamesKnownCodesAndFormatsOthers) {
    const std::vector<std::pair<int8_t, std::string>> cases = {
        {0, "CREATE"},   {1, "MINT"},       {2, "BURN"},         {3, "SETCAP"},
        {4, "TRANSFER"}, {5, "UNKNOWN(5)"}, {-1, "UNKNOWN(-1)"}, {-128, "UNKNOWN(-128)"},
    };
    // The cast makes a failure print the number; an int8_t would be streamed as a character.
    for (const auto& [code, name] : cases) EXPECT_EQ(TokenOp::name(code), name) << static_cast<int>(code);
}

TEST(TokenPayloadTest, WorkedExamples) {
    const Bytes create =
        TokenPayload::bytes(TokenOp::CREATE, "", "ABC", "Abc", 2, BigInt(1000), std::nullopt, std::nullopt);
    // 1 code byte, 4 decimals bytes, six 4-byte lengths and the contents 3 + 3 + 4: 39. The cap
    // 1000 is written as its decimal digits, 31303030, not as a binary number.
    EXPECT_EQ(create.size(), 39u);
    EXPECT_EQ(hex(create),
              "00"
              "00000000"
              "00000003"
              "414243"
              "00000003"
              "416263"
              "00000002"
              "00000004"
              "31303030"
              "00000000"
              "00000000");

    const Bytes transfer =
        TokenPayload::bytes(TokenOp::TRANSFER, "ab", "", "", 0, std::nullopt, BigInt(25), std::string("0x01"));
    EXPECT_EQ(transfer.size(), 37u);
    EXPECT_EQ(hex(transfer),
              "04"
              "00000002"
              "6162"
              "00000000"
              "00000000"
              "00000000"
              "00000000"
              "00000002"
              "3235"
              "00000004"
              "30783031");
}

TEST(TokenPayloadTest, EdgeCases) {
    // Everything empty or absent: the code byte, six zero lengths and the decimals.
    const Bytes empty = TokenPayload::bytes(1, "", "", "", 0, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(hex(empty), "01" + std::string(56, '0'));

    // Lengths are UTF-8 byte counts: the euro sign is three bytes.
    const Bytes euro = TokenPayload::bytes(0, "", "\xE2\x82\xAC", "", 0, std::nullopt, std::nullopt, std::nullopt);
    // Offset 10 skips the code (2 digits) and the first string's zero length (8 digits).
    EXPECT_EQ(hex(euro).substr(10, 14), "00000003e282ac");

    // A zero cap is the digit 0; an absent cap is empty.
    const Bytes zeroCap = TokenPayload::bytes(3, "", "", "", 0, BigInt(0), std::nullopt, std::nullopt);
    // The cap starts at byte 17, hex offset 34: one code byte, three zero lengths and the
    // decimals, 1 + 12 + 4.
    EXPECT_EQ(hex(zeroCap).substr(34, 10), "0000000130");

    // 10^38 keeps all 39 digits.
    const BigInt big = BigInt("100000000000000000000000000000000000000");
    const Bytes bigCap = TokenPayload::bytes(3, "", "", "", 0, big, std::nullopt, std::nullopt);
    // 29 is the size of the payload with everything empty, as in the first case.
    EXPECT_EQ(bigCap.size(), 29u + 39u);
    // 0x27 is 39; the digits follow the four length bytes, from byte 21 up to byte 60.
    EXPECT_EQ(hex(bigCap).substr(34, 8), "00000027");
    EXPECT_EQ(std::string(bigCap.begin() + 21, bigCap.begin() + 60), "1" + std::string(38, '0'));

    // Negative amounts keep their sign; codes outside 0..4 are written unchanged.
    const Bytes negative = TokenPayload::bytes(-7, "", "", "", -1, std::nullopt, BigInt(-5), std::string());
    // -7 is f9 and -1 is ffffffff in two's complement, while -5 is text: length 2, then 2d35. The
    // present but empty last string is written like an absent one.
    EXPECT_EQ(hex(negative),
              "f9"
              "00000000"
              "00000000"
              "00000000"
              "ffffffff"
              "00000000"
              "000000022d35"
              "00000000");

    // The appending form gives the same bytes after what is already there.
    Bytes out = {0xAA};
    TokenPayload::appendTo(out, 4, "ab", "", "", 0, std::nullopt, BigInt(25), std::string("0x01"));
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()),
              TokenPayload::bytes(4, "ab", "", "", 0, std::nullopt, BigInt(25), std::string("0x01")));
}

}  // namespace
}  // namespace velmora
