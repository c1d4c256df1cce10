/*
 * Checks BIP-32 derivation from a fixed seed: the root, its children, deeper levels and the
 * bookkeeping fields depth, sequence and fingerprints. Private keys, public keys and chain codes
 * are compared with constants, and normal children are also rebuilt from the parent's public side
 * through libsecp256k1. Derivation returns new keys, so tests can chain getChild calls while the
 * root stays as it was. The final test builds keys from extreme scalars.
 */
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/model/dto/ExtendedKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Secp256k1Context.h"

namespace velmora {
namespace {

// No text form may print a private key.
template <typename T>
concept Printable = requires(std::ostream& out, const T& value) {
    out << value;
};
// Fails the build, not a test, if a stream operator is added to the key.
static_assert(!Printable<ExtendedKey>);

// The seed of eleven "abandon" and "about"; expected keys were computed independently of this code.
const Bytes kSeed = ByteUtils::fromHexString(
    "ed5eec5c072149d45d3c6681288363cbc69c058a507fb5d044c2269d4444c584"
    "f00849c5d45576aa0a69066a1a24f32d81855697d4d20d186e5e51d786928707");

std::string hex(const Bytes& bytes) { return ByteUtils::toHexString(bytes); }

TEST(ExtendedKeyTest, RootIsHmacOfTheSeedUnderTheSystemKey) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    // HMAC-SHA512 gives 64 bytes: the left 32 are the private key and the right 32 the chain code.
    EXPECT_EQ(hex(root.getEcKey().getPrivate()), "17ac8290deac4856acb74e3291a4e75a691873508952549cd3b2ee366ae0bdd2");
    EXPECT_EQ(hex(root.getEcKey().getPublic()), "0383b04d6d269c27bb0a0cc51eaf96af3e22b71336b00c6a5b78992ef58cf37445");
    EXPECT_EQ(hex(root.getChainCode()), "07453142f5574dad0d200df8f0f25c7022c398a14772a4748f8190677961ed4e");
    // The root has no parent, so its sequence, depth and parent fingerprint are 0.
    EXPECT_EQ(root.getSequence(), 0u);
    EXPECT_EQ(root.getDepth(), 0);
    EXPECT_EQ(root.getParentFingerprint(), 0);
    // 0x54975801, the first four bytes of the public key's hash read as a signed number.
    EXPECT_EQ(root.getFingerprint(), 1419204609);

    const ExtendedKey again = ExtendedKey::root(kSeed);
    EXPECT_EQ(again.getEcKey().getPrivate(), root.getEcKey().getPrivate());
    EXPECT_EQ(again.getChainCode(), root.getChainCode());

    Bytes flipped = kSeed;
    // One bit in the last of the 64 seed bytes has to change both the key and the chain code.
    flipped[63] ^= 0x01;
    const ExtendedKey other = ExtendedKey::root(flipped);
    EXPECT_NE(other.getEcKey().getPrivate(), root.getEcKey().getPrivate());
    EXPECT_NE(other.getChainCode(), root.getChainCode());
}

// Expected result of deriving one child of the root; the texts are lowercase hex of 32, 33 and 32
// bytes.
struct ChildVector {
    uint32_t index;
    const char* privateKey;
    const char* publicKey;
    const char* chainCode;
};

class ExtendedKeyChildTest : public testing::TestWithParam<ChildVector> {};

TEST_P(ExtendedKeyChildTest, ChildOfTheRootMatchesTheIndependentDerivation) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    const ExtendedKey child = root.getChild(GetParam().index);
    EXPECT_EQ(hex(child.getEcKey().getPrivate()), GetParam().privateKey);
    EXPECT_EQ(hex(child.getEcKey().getPublic()), GetParam().publicKey);
    EXPECT_EQ(hex(child.getChainCode()), GetParam().chainCode);
    EXPECT_EQ(child.getSequence(), GetParam().index);
    EXPECT_EQ(child.getDepth(), 1);
    EXPECT_EQ(child.getParentFingerprint(), root.getFingerprint());
    // derive is the same operation; the parent is unchanged.
    EXPECT_EQ(root.derive(GetParam().index).getEcKey().getPrivate(), child.getEcKey().getPrivate());
    EXPECT_EQ(hex(root.getEcKey().getPrivate()), "17ac8290deac4856acb74e3291a4e75a691873508952549cd3b2ee366ae0bdd2");
    EXPECT_EQ(root.getDepth(), 0);
}

// The indexes sit around the borders: 0 and 5 are normal, 0x80000000 is the first hardened one,
// 0x8000002C is hardened 44 and 0xFFFFFFFF the last. The chain code starting with 00 shows that
// leading zeros are kept. Test names carry the index in decimal, such as index5, since names
// within a suite must differ.
INSTANTIATE_TEST_SUITE_P(
    Children, ExtendedKeyChildTest,
    testing::Values(ChildVector{0u, "3268af6524f00432f0d1ccd967218783f6801083b750b9573c65875004eae074",
                                "03b1e3ff72bab48e1f4be085d890a77f57253828b34a1ad31f3dc86f3dfc004fd9",
                                "8bd1a38f69d7a85d46c905ba9c4c6267799f1fbaaa85a134046183764f76261d"},
                    ChildVector{5u, "5831d4b5cb0e45c58993b36bcb0b32c8f949c33451f874f5b6c5d0a257d25618",
                                "029e3dbc53895e44abe5e45d6ca9d31c9a392170c7f137882fc28c89b3a4701024",
                                "c104e08bd0468770d5331118307f853b51a4c4658a58b789b2e408bc2f3c7788"},
                    ChildVector{0x80000000u, "9b4d97d610953ff6ef6a335a019cc500a9541213e953c71e912070654a6c55ce",
                                "03fe7868c999c4c23858510e710fb7403dfe7765bc4c3c0c33dcc7fa6189904b86",
                                "d57c59c4ab9a21f388a1bcb691ccef03c0829fb3df033bc5727dbf79f940c6e1"},
                    ChildVector{0x8000002Cu, "faaf5934882aa8715dcae16a84509ad7af3e7db42943aed585c2345793ea0d44",
                                "0363a8ae66d5e0ccc66d865a7543d495add288074e0bccc9f2a783d79216f597d5",
                                "0060ef8b597e78f5a37b3c5c5220f9183c3bbe3662fa396ee05c7b98bb817bed"},
                    ChildVector{0xFFFFFFFFu, "45b6d2e12b72f84c5024183a88e13e838598a18938c506485eba1dd77499b5a2",
                                "02d4fe1642e616fce9d3b58a725355c95a16eb40c61d1cf115dd6deb26c7b3d521",
                                "0b24477720cfbc4c0b72f39cf057b9523a60f56245a4c868ee07694882da7d0a"}),
    [](const testing::TestParamInfo<ChildVector>& info) { return "index" + std::to_string(info.param.index); });

// The public key of a normal child is the parent's public key plus IL times G.
Bytes tweakedPublic(const ExtendedKey& parent, uint32_t index) {
    Bytes data = parent.getEcKey().getPublic();
    // 33 public key bytes and the 4 index bytes, highest first, form the 37 bytes that are hashed;
    // 1234567 is appended as 00 12 d6 87.
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(index >> shift));
    const Bytes digest = HashUtils::hmacSha512(parent.getChainCode(), data);
    const secp256k1_context* ctx = Secp256k1Context::get();
    secp256k1_pubkey point;
    const Bytes& parentPublic = parent.getEcKey().getPublic();
    // An empty result reports that the library refused the parent key or the tweak.
    if (secp256k1_ec_pubkey_parse(ctx, &point, parentPublic.data(), parentPublic.size()) != 1) return {};
    // The call reads the first 32 bytes of the digest, IL; the other half would be the chain code
    // and plays no part here.
    if (secp256k1_ec_pubkey_tweak_add(ctx, &point, digest.data()) != 1) return {};
    Bytes out(33);
    std::size_t length = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
    return out;
}

TEST(ExtendedKeyTest, NormalChildFollowsFromThePublicKeyAndHardenedDoesNot) {
    const ExtendedKey parent = ExtendedKey::root(kSeed).getChild(7);
    for (uint32_t index : {0u, 1u, 1234567u, 0x7FFFFFFFu}) {
        EXPECT_EQ(parent.getChild(index).getEcKey().getPublic(), tweakedPublic(parent, index)) << index;
    }
    // A hardened child hashes the parent's private key in place of the public one, so the
    // public-side formula must miss it.
    EXPECT_NE(parent.getChild(0x80000000u).getEcKey().getPublic(), tweakedPublic(parent, 0x80000000u));
    EXPECT_NE(parent.getChild(0).getEcKey().getPublic(), parent.getChild(0x80000000u).getEcKey().getPublic());
}

TEST(ExtendedKeyTest, NegativeIndexIsHardened) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    // -1 converts to 0xFFFFFFFF modulo 2^32; its top bit is set, so it is hardened and gives the
    // key of the last vector above.
    const ExtendedKey child = root.getChild(static_cast<uint32_t>(int32_t{-1}));
    EXPECT_EQ(hex(child.getEcKey().getPrivate()), "45b6d2e12b72f84c5024183a88e13e838598a18938c506485eba1dd77499b5a2");
    EXPECT_NE(child.getEcKey().getPublic(), tweakedPublic(root, 0xFFFFFFFFu));
}

TEST(ExtendedKeyTest, DepthSequenceAndParentFingerprintFollowTheTree) {
    const ExtendedKey depthTwo = ExtendedKey::root(kSeed).getChild(1).getChild(2);
    ASSERT_EQ(depthTwo.getDepth(), 2);
    const ExtendedKey child = depthTwo.getChild(5);
    EXPECT_EQ(child.getDepth(), 3);
    EXPECT_EQ(child.getSequence(), 5u);
    EXPECT_EQ(child.getParentFingerprint(), depthTwo.getFingerprint());
    const Bytes h = HashUtils::ripemd160Sha256(child.getEcKey().getPublic());
    // The first four hash bytes, highest first. Widening to uint32_t before the shift matters,
    // because a byte of 0x80 or more shifted by 24 does not fit an int; the final cast may then
    // give a negative number.
    const auto expected =
        static_cast<int32_t>((uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | uint32_t{h[3]});
    EXPECT_EQ(child.getFingerprint(), expected);
}

TEST(ExtendedKeyTest, DefaultPathIsThreeZeroChildren) {
    const ExtendedKey root = ExtendedKey::root(kSeed);
    const ExtendedKey stepped = root.getChild(0).getChild(0).getChild(0);
    // The path text and three explicit steps must reach the same key and chain code.
    const ExtendedKey walked = DerivationKeysHelper().derive(root, "m/0/0/0");
    EXPECT_EQ(hex(stepped.getEcKey().getPrivate()), "1895beeb53ed7320435c9a193a2e091b91dca959039279e7f4ad17fb92b71ed8");
    EXPECT_EQ(hex(stepped.getEcKey().getPublic()),
              "02febf8b00b9e7aab4256dc8e1ddeca59d797e5817fc60085a4611271517b642de");
    // 0xA74A5847 has its top bit set and so shows as negative.
    EXPECT_EQ(stepped.getParentFingerprint(), -1488299961);
    EXPECT_EQ(walked.getEcKey().getPrivate(), stepped.getEcKey().getPrivate());
    EXPECT_EQ(walked.getChainCode(), stepped.getChainCode());
    EXPECT_EQ(walked.getDepth(), 3);
}

TEST(ExtendedKeyTest, OutOfRangeScalarsNeverCrash) {
    // The key pairs a derivation may meet with negligible probability: a scalar of n or more (taken as it is at
    // the root) and a zero scalar. Neither may throw while being made.
    const Bytes allOnes(32, 0xFF);
    // 32 bytes of FF are above the curve order, yet the scalar is kept unreduced and still has a
    // 33-byte public part.
    const ECKey big(allOnes);
    EXPECT_EQ(big.getPrivate(), allOnes);
    EXPECT_EQ(big.getPublic().size(), 33u);
    const ECKey zero(Bytes(32, 0x00));
    EXPECT_NO_THROW((void)zero.getPublic());
    // IL = n - d makes the child scalar zero.
    const ExtendedKey root = ExtendedKey::root(kSeed);
    // d + (n - d) = n, which is 0 modulo n. il may come out shorter than 32 bytes, which ECKey
    // accepts as a plain integer.
    const BigInt d = BigInt::fromMagnitude(root.getEcKey().getPrivate());
    Bytes il;
    (ECKey::curveOrder() - d).appendMagnitude(il);
    EXPECT_NO_THROW((void)ECKey(il, root.getEcKey()));
}

}  // namespace
}  // namespace velmora
