/*
 * Pins how address text is built, checked and respelled, using one known address in lowercase,
 * uppercase and checksum case. The expected values are literals, so a change in hashing, slicing
 * or letter case shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/util/AddressUtils.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

// The secp256k1 base point in compressed form: prefix byte 02, then the 32-byte x coordinate.
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string BODY = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const std::string CHECKSUM_BODY = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string UPPER_BODY = "5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED";

TEST(AddressUtilsTest, AddressOfBasePointUsesFirstTwentyDigestBytes) {
    // The hash covers the 33 compressed bytes, and the address takes bytes 0 to 19 of the 32-byte
    // digest, not the last 20 as Ethereum does.
    const Bytes digest = HashUtils::keccak256(ByteUtils::fromHexString(G_COMPRESSED));
    const std::string address = AddressUtils::bytesToAddress(digest);
    EXPECT_EQ(address, "0xaa61b794ba668ff67c7b8d037034adcca06964c0");
    EXPECT_EQ(AddressUtils::toChecksumAddress(address), "0xAA61B794bA668Ff67C7b8d037034ADccA06964c0");
}

TEST(AddressUtilsTest, BytesToAddressFillsShortInputWithZeros) {
    // Two bytes give 4 digits, and 36 zeros on the right bring them to 40.
    EXPECT_EQ(AddressUtils::bytesToAddress(Bytes{0xab, 0xcd}), "0xabcd" + std::string(36, '0'));
    EXPECT_EQ(AddressUtils::bytesToAddress({}), "0x" + std::string(40, '0'));
}

TEST(AddressUtilsTest, RemovePrefixStripsOneLowercasePrefix) {
    EXPECT_EQ(AddressUtils::removePrefix("0x0xab"), "0xab");
    EXPECT_EQ(AddressUtils::removePrefix("0Xab"), "0Xab");
    EXPECT_EQ(AddressUtils::removePrefix("ab"), "ab");
    EXPECT_EQ(AddressUtils::removePrefix(""), "");
}

TEST(AddressUtilsTest, ChecksumFormWithOrWithoutPrefix) {
    EXPECT_EQ(AddressUtils::toChecksumAddress("0x" + BODY), "0x" + CHECKSUM_BODY);
    EXPECT_EQ(AddressUtils::toChecksumAddress(BODY), "0x" + CHECKSUM_BODY);
    EXPECT_EQ(AddressUtils::toChecksumAddress("0x" + UPPER_BODY), "0x" + CHECKSUM_BODY);
}

TEST(AddressUtilsTest, ChecksumValidity) {
    std::string wrongMix = "0x" + CHECKSUM_BODY;
    // Index 4 is the third digit, after 0x, 5 and a, so a single letter of the checksum form gets
    // the wrong case.
    wrongMix[4] = 'a';  // "5aa..." instead of "5aA..."
    // Text in a single case is valid with or without the prefix, while mixed case must match the
    // checksum. A wrong digit count, a capital 0X, a non-hex letter and empty text are refused.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"0x" + BODY, true},
        {"0x" + UPPER_BODY, true},
        {"0x" + CHECKSUM_BODY, true},
        {BODY, true},
        {UPPER_BODY, true},
        {CHECKSUM_BODY, false},  // mixed case needs the prefix
        {wrongMix, false},
        {"0x" + BODY.substr(1), false},
        {"0x" + BODY + "a", false},
        {"0X" + BODY, false},
        {"0x" + BODY.substr(1) + "g", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressUtils::isChecksumValid(c.text), c.valid) << c.text;
}

TEST(AddressUtilsTest, SpellingsInOrderWithoutRepeats) {
    using List = std::vector<std::string>;
    EXPECT_EQ(AddressUtils::spellings("0x" + BODY), (List{"0x" + BODY, "0x" + CHECKSUM_BODY, "0x" + UPPER_BODY}));
    // Unprefixed input is a spelling of its own, so it comes last, after the three prefixed ones.
    EXPECT_EQ(AddressUtils::spellings(BODY), (List{"0x" + BODY, "0x" + CHECKSUM_BODY, "0x" + UPPER_BODY, BODY}));
    EXPECT_EQ(AddressUtils::spellings("0x" + UPPER_BODY), (List{"0x" + BODY, "0x" + CHECKSUM_BODY, "0x" + UPPER_BODY}));
    std::string oddMix = "0x" + UPPER_BODY;
    oddMix[3] = 'a';
    EXPECT_EQ(AddressUtils::spellings(oddMix), (List{"0x" + BODY, "0x" + CHECKSUM_BODY, "0x" + UPPER_BODY, oddMix}));
    // Digits have no case, so the three forms coincide and one entry remains.
    const std::string digits = "0x" + std::string(40, '7');
    EXPECT_EQ(AddressUtils::spellings(digits), (List{digits}));
    EXPECT_EQ(AddressUtils::spellings(""), (List{""}));
    EXPECT_EQ(AddressUtils::spellings("0xnot-an-address"), (List{"0xnot-an-address"}));
}

}  // namespace
}  // namespace velmora
