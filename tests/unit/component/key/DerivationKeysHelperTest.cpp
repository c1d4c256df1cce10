/*
 * Checks how a text such as m/44h/0h becomes a chain of child keys, and which texts are refused.
 * Accepted paths are compared with the same steps made by hand through getChild on one fixed root,
 * so the expected keys come from ExtendedKey and not from stored values. Refused paths fall into
 * two groups by message: a bad shape, and a well-formed path whose number is too large.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {
namespace {

const Bytes kSeed = ByteUtils::fromHexString(
    "ed5eec5c072149d45d3c6681288363cbc69c058a507fb5d044c2269d4444c584"
    "f00849c5d45576aa0a69066a1a24f32d81855697d4d20d186e5e51d786928707");

struct PathCase {
    const char* path;
    // An h after a number sets the top bit of the index: 44h is 0x2C + 0x80000000 = 0x8000002C.
    std::vector<uint32_t> indexes;
};

class DerivationPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DerivationPathTest, DerivesOneChildPerLevel) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    // Copied before deriving, so that the end of the test can show root itself was left unchanged.
    const Bytes rootPrivate = root.getEcKey().getPrivate();
    ExtendedKey expected = root;
    for (uint32_t index : GetParam().indexes) expected = expected.getChild(index);

    const ExtendedKey derived = DerivationKeysHelper().derive(root, GetParam().path);
    EXPECT_EQ(derived.getEcKey().getPrivate(), expected.getEcKey().getPrivate());
    EXPECT_EQ(derived.getChainCode(), expected.getChainCode());
    EXPECT_EQ(derived.getDepth(), static_cast<int32_t>(GetParam().indexes.size()));
    EXPECT_EQ(derived.getSequence(), GetParam().indexes.back());
    EXPECT_EQ(root.getEcKey().getPrivate(), rootPrivate);
    EXPECT_EQ(root.getDepth(), 0);
}

// Leading zeros are accepted, and 2147483647 is the largest number with or without h: plain it
// gives 0x7FFFFFFF, with h 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Paths, DerivationPathTest,
                         testing::Values(PathCase{"m/0/0/0", {0, 0, 0}}, PathCase{"m/1h", {0x80000001u}},
                                         PathCase{"m/44h/0h", {0x8000002Cu, 0x80000000u}}, PathCase{"m/007", {7}},
                                         PathCase{"m/2147483647h", {0xFFFFFFFFu}},
                                         PathCase{"m/2147483647", {0x7FFFFFFFu}},
                                         PathCase{"m/0h/1/2h", {0x80000000u, 1, 0x80000002u}}));

TEST(DerivationKeysHelperTest, MalformedPathsAreRefused) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    // Among these are a path with no level, one with four, signs, blanks, empty levels and
    // suffixes other than a single lower-case h.
    for (const char* path : {"m", "M/0", "m/0H", "m/0/", "m/0/0/0/0", "m/-1", "m/0'", "", "/0", "xm/0", "m/0 ", " m/0",
                             "m/+1", "m/h", "m0", "m/0hh", "m//0", "m/0//1"}) {
        try {
            (void)DerivationKeysHelper().derive(root, path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid derivation path") << path;
        }
    }
}

TEST(DerivationKeysHelperTest, NumbersBeyondSigned32BitsFailInTheNumberReader) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    // The h does not widen the range: 2147483648h is refused like 2147483648, one above the signed
    // 32-bit maximum.
    for (const char* path : {"m/2147483648", "m/2147483648h", "m/0/99999999999999999999", "m/0/0/4294967296"}) {
        try {
            (void)DerivationKeysHelper().derive(root, path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid child index") << path;
        }
    }
}

TEST(DerivationKeysHelperTest, DefaultPathConstant) {
    EXPECT_EQ(DerivationKeysHelper::DEFAULT_DERIVATION_KEY, "m/0/0/0");
}

}  // namespace
}  // namespace velmora
