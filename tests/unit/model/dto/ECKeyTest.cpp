/*
 * Tests ECKey on secp256k1: how private bytes become a public key and an address, how a child key
 * is added up, and how signing and verifying treat unusual scalars, messages and key encodings.
 * Several cases sign with a private key and verify through a second ECKey built from the public
 * bytes alone, as a receiver would. Expected values come from the curve's generator G, a known RFC
 * 6979 signature, or relations modulo the curve order n. The last two tests aim at state that
 * outlives a single key: the parsed-key cache and the shared context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/model/dto/ECDSASignature.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

// G is the public key of private key 1, so scalar(1) can be checked against these texts; the
// prefix 02 stands for the even y.
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G_X = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G_Y = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";  // even

Bytes hexBytes(const std::string& text) { return ByteUtils::fromHexString(text); }

Bytes scalar(const BigInt& value) {
    // Big-endian, padded on the left to 32 bytes. A wider value is not cut: 2^256 gives 33 bytes,
    // a case the range test for signing uses.
    Bytes out;
    value.appendMagnitude(out);
    while (out.size() < 32) out.insert(out.begin(), 0);
    return out;
}

const Bytes PRIVATE = hexBytes("c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4");

TEST(ECKeyTest, PrivateKeyFormDerivesCompressedPublicKey) {
    const ECKey one(scalar(1));
    EXPECT_EQ(ByteUtils::toHexString(one.getPublic()), G_COMPRESSED);
    EXPECT_EQ(one.getAddress(), "0xaa61b794ba668ff67c7b8d037034adcca06964c0");
    EXPECT_FALSE(one.isPrivateEmpty());
    // Any length is read as one unsigned integer.
    EXPECT_EQ(ECKey(Bytes{0x01}).getPublic(), one.getPublic());
    // The flag tells private bytes (true) from public bytes (false); without it the bytes are
    // taken as private.
    EXPECT_EQ(ECKey(scalar(1), true).getPublic(), one.getPublic());
    const ECKey key(PRIVATE);
    EXPECT_EQ(key.getPublic().size(), 33u);
    EXPECT_TRUE(key.getPublic()[0] == 0x02 || key.getPublic()[0] == 0x03);
}

TEST(ECKeyTest, GetPrivateIsAlwaysThirtyTwoBytes) {
    EXPECT_EQ(ECKey(PRIVATE).getPrivate(), PRIVATE);
    const Bytes small = ECKey(Bytes{0x12, 0x34}).getPrivate();
    ASSERT_EQ(small.size(), 32u);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[30], 0x12);
    EXPECT_EQ(small[31], 0x34);
    // A value wider than 32 bytes keeps its last 32.
    Bytes wide = PRIVATE;
    wide.insert(wide.begin(), 0x7f);
    EXPECT_EQ(ECKey(wide).getPrivate(), PRIVATE);
}

TEST(ECKeyTest, PublicOnlyKeyKeepsBytesUnchecked) {
    Bytes offCurve = hexBytes("02" + std::string(62, '0') + "05");  // x = 5 is no curve point
    const ECKey key(offCurve, false);
    EXPECT_TRUE(key.isPrivateEmpty());
    EXPECT_TRUE(key.getPrivate().empty());
    EXPECT_EQ(key.getPublic(), offCurve);
    // The address is the first 20 bytes of Keccak-256 over the stored public bytes, 40 hex digits,
    // so it exists even for a key that is no curve point.
    EXPECT_EQ(key.getAddress(), "0x" + ByteUtils::toHexString(HashUtils::keccak256(offCurve)).substr(0, 40));
    const Bytes hash = HashUtils::sha256(asBytes("message"));
    // The bad point comes to light at verify, which answers false instead of throwing.
    EXPECT_FALSE(key.verify(hash, ECKey(PRIVATE).sign(hash)));
}

TEST(ECKeyTest, ChildKeyAddsScalarsModuloOrder) {
    const ECKey parent(PRIVATE);
    const ECKey same(Bytes(32, 0), parent);
    EXPECT_EQ(same.getPrivate(), parent.getPrivate());
    EXPECT_EQ(same.getPublic(), parent.getPublic());

    // 2 + (n - 1) = n + 1, which wraps to 1 and therefore to G.
    const ECKey wrapped(scalar(2), ECKey(scalar(ECKey::curveOrder() - 1)));
    EXPECT_EQ(wrapped.getPrivate(), scalar(1));
    EXPECT_EQ(ByteUtils::toHexString(wrapped.getPublic()), G_COMPRESSED);

    // A sum of exactly n builds, but the zero scalar cannot sign.
    const ECKey zero(scalar(1), ECKey(scalar(ECKey::curveOrder() - 1)));
    EXPECT_EQ(zero.getPrivate(), Bytes(32, 0));
    EXPECT_THROW(zero.sign(HashUtils::sha256(asBytes("x"))), std::invalid_argument);

    // The child scalar needs the parent's scalar, so a parent with public bytes alone is refused.
    EXPECT_THROW(ECKey(scalar(1), ECKey(hexBytes(G_COMPRESSED), false)), std::logic_error);
}

TEST(ECKeyTest, SignRefusesMissingOrOutOfRangeScalar) {
    const Bytes hash = HashUtils::sha256(asBytes("message"));
    // std::invalid_argument is a std::logic_error too, so the text is compared to tell a missing
    // key from a scalar out of range.
    try {
        ECKey(hexBytes(G_COMPRESSED), false).sign(hash);
        FAIL() << "signed without a private key";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unable to sign the data. Private key is not provided");
    }
    const BigInt& n = ECKey::curveOrder();
    // The valid range is 1 to n - 1: 0, n, n + 1 and 2^256 can be built into a key but are refused
    // at sign, while n - 1 signs.
    for (const BigInt& d : std::vector<BigInt>{0, n, n + 1, BigInt(1) << 256}) {
        EXPECT_THROW(ECKey(scalar(d)).sign(hash), std::invalid_argument) << d;
    }
    EXPECT_NO_THROW(ECKey(scalar(n - 1)).sign(hash));
}

TEST(ECKeyTest, SignatureIsRfc6979Deterministic) {
    // Known RFC 6979 vector: key 1, SHA-256 of "Satoshi Nakamoto".
    const ECKey one(scalar(1));
    const Bytes hash = HashUtils::sha256(asBytes("Satoshi Nakamoto"));
    const Bytes der = one.sign(hash);
    // r starts with 93 and so needs a 00 in front: 33 bytes for r and 32 for s, with 6 bytes of
    // tags and lengths, make 71.
    EXPECT_EQ(ByteUtils::toHexString(der),
              "3045022100934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8"
              "02202442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
    EXPECT_EQ(one.sign(hash), der);
    EXPECT_TRUE(one.verify(hash, der));
}

TEST(ECKeyTest, SignaturesAreLowSAndHighSIsRefused) {
    const BigInt& n = ECKey::curveOrder();
    for (int i = 0; i < 32; ++i) {
        const ECKey key(HashUtils::sha256(asBytes("key " + std::to_string(i))));
        const Bytes hash = HashUtils::sha256(asBytes("message " + std::to_string(i)));
        const Bytes der = key.sign(hash);
        ASSERT_TRUE(key.verify(hash, der));
        EXPECT_GE(der.size(), 8u);
        // With s at most n / 2 its top bit is clear and it fits 32 bytes, so 2 + 2 + 33 + 2 + 32 =
        // 71 is the limit.
        EXPECT_LE(der.size(), 71u);
        const auto signature = ECDSASignature::decodeFromDER(der);
        ASSERT_TRUE(signature);
        EXPECT_LE(signature->s, n >> 1);
        // (r, n - s) satisfies the ECDSA equation as well; refusing it leaves one accepted s for a
        // given r.
        EXPECT_FALSE(key.verify(hash, ECDSASignature(signature->r, n - signature->s).encode()));
        EXPECT_FALSE(ECKey(key.getPublic(), false).verify(HashUtils::sha256(hash), der));
    }
}

TEST(ECKeyTest, MessagesOtherThanThirtyTwoBytesUseLeftmostBits) {
    const ECKey key(PRIVATE);
    const ECKey publicKey(key.getPublic(), false);

    const Bytes shortDigest = HashUtils::sha256(asBytes("short"));
    const Bytes shortMessage(shortDigest.begin(), shortDigest.begin() + 20);
    const Bytes shortSignature = key.sign(shortMessage);
    EXPECT_TRUE(publicKey.verify(shortMessage, shortSignature));
    // The same number written in 32 bytes.
    Bytes padded(12, 0);
    padded.insert(padded.end(), shortMessage.begin(), shortMessage.end());
    EXPECT_EQ(key.sign(padded), shortSignature);
    EXPECT_TRUE(publicKey.verify(padded, shortSignature));

    Bytes longMessage = HashUtils::sha256(asBytes("long"));
    // 32 + 8 = 40 bytes: the last 8 are ignored, so signing the first 32 alone gives the same
    // signature.
    longMessage.insert(longMessage.end(), 8, 0xab);
    const Bytes longSignature = key.sign(longMessage);
    EXPECT_TRUE(publicKey.verify(longMessage, longSignature));
    const Bytes first32(longMessage.begin(), longMessage.begin() + 32);
    EXPECT_EQ(key.sign(first32), longSignature);
    longMessage.back() ^= 1;  // beyond the leftmost 256 bits
    EXPECT_TRUE(publicKey.verify(longMessage, longSignature));

    EXPECT_TRUE(publicKey.verify({}, key.sign({})));
}

TEST(ECKeyTest, VerifyAcceptsEverySec1EncodingAndRefusesBadKeys) {
    const ECKey one(scalar(1));
    const Bytes hash = HashUtils::sha256(asBytes("encodings"));
    const Bytes der = one.sign(hash);
    const struct {
        std::string publicKey;
        bool valid;
    } cases[] = {
        {G_COMPRESSED, true},
        {"04" + G_X + G_Y, true},
        {"06" + G_X + G_Y, true},   // hybrid, even y
        {"07" + G_X + G_Y, false},  // hybrid with the wrong parity
        {"03" + G_X, false},        // the other point
        {"05" + G_X, false},
        {"04" + G_X + G_Y.substr(0, 62) + "b9", false},  // off the curve
        {"02" + std::string(62, '0') + "05", false},     // no point with x = 5
        {G_COMPRESSED.substr(0, 64), false},
        {G_COMPRESSED + "00", false},
        {"00", false},  // infinity
        {"", false},
    };
    for (const auto& c : cases) {
        // The private key is 1, so the encodings of G itself may verify; bytes that do not parse
        // give false, not an exception.
        EXPECT_EQ(ECKey(hexBytes(c.publicKey), false).verify(hash, der), c.valid) << c.publicKey;
    }
}

// Keys whose last two bytes agree share a slot of the parsed-key cache; answers must stay per key.
TEST(ECKeyTest, VerifyKeepsKeysApartThatShareTheirLastBytes) {
    const ECKey first(HashUtils::sha256(asBytes("cache 0")));
    std::optional<ECKey> second;
    // Two bytes match about once in 65536 keys, so the search takes many rounds; the names are
    // fixed, so a repeated run finds the same key.
    for (int i = 1; !second; ++i) {
        ECKey candidate(HashUtils::sha256(asBytes("cache " + std::to_string(i))));
        if (std::equal(candidate.getPublic().end() - 2, candidate.getPublic().end(), first.getPublic().end() - 2)) {
            second = candidate;
        }
    }
    const Bytes hash = HashUtils::sha256(asBytes("shared slot"));
    const Bytes firstSignature = first.sign(hash);
    const Bytes secondSignature = second->sign(hash);
    // The order first, second, second, first lets a key follow itself as well as the other one,
    // and the second round starts with the cache already in use.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(ECKey(first.getPublic(), false).verify(hash, firstSignature));
        EXPECT_FALSE(ECKey(second->getPublic(), false).verify(hash, firstSignature));
        EXPECT_TRUE(ECKey(second->getPublic(), false).verify(hash, secondSignature));
        EXPECT_FALSE(ECKey(first.getPublic(), false).verify(hash, secondSignature));
    }
}

// One key and the process-wide context and key cache shared by several threads.
TEST(ECKeyTest, SignAndVerifyFromManyThreads) {
    const ECKey key(PRIVATE);
    const ECKey other(HashUtils::sha256(asBytes("other")));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the keys and the counter are shared
        // by reference and outlive the joined threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const Bytes hash = HashUtils::sha256(asBytes(std::to_string(t) + ":" + std::to_string(i)));
                const Bytes der = key.sign(hash);
                // Workers count failures instead of asserting, and the sum is read after the
                // joins.
                if (!ECKey(key.getPublic(), false).verify(hash, der)) ++failures;
                if (ECKey(other.getPublic(), false).verify(hash, der)) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace velmora
