/*
 * Checks the proof a node gives in a handshake: a digest over a domain tag, the network id and a
 * nonce is signed with the node's private key and verified against its public key. The digest
 * reads the nonce hex leniently, whereas the separate form checks on nonces and uids are strict.
 * Fixed digests guard the byte layout, and the verify cases change one input at a time to show
 * that a proof is bound to its nonce, key and network.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "velmora/model/dto/ECKey.h"
#include "velmora/util/Base64.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HandshakeAuth.h"

namespace velmora {
namespace {

struct Key {
    // The parentheses matter: privateKey(32, seed) is 32 bytes that all equal the seed, while
    // braces would make a list of two bytes.
    explicit Key(std::uint8_t seed)
        : privateKey(32, seed), publicHex(ByteUtils::toHexString(ECKey(privateKey).getPublic())) {}
    // Has to be declared before publicHex, since members are initialised in declaration order and
    // the public key is derived from this one.
    Bytes privateKey;
    std::string publicHex;
};

// Bytes 0 to 31 give 64 hex digits that begin with "00", which the leniency test below relies on.
const std::string NONCE = ByteUtils::toHexString(Bytes{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31});

TEST(HandshakeAuth, DomainTagAndDigestArePinned) {
    // Every node of a network must agree on these bytes: a change here splits the network.
    EXPECT_EQ(HandshakeAuth::DOMAIN_TAG, "velmora-handshake-v01");
    EXPECT_EQ(HandshakeAuth::DOMAIN_TAG.size(), 21u);
    const ChainSpec testnet("testnet");
    EXPECT_EQ(ByteUtils::toHexString(HandshakeAuth::digest(testnet, NONCE)),
              "79fe6b7ca5d4ef40484ee7e6e19a44bdc63a62e72cffbac9ffb88ccd634dbd56");
    // The network id goes in as UTF-8; an odd-length nonce reads as if a 0 stood in front.
    const ChainSpec accented("r\xC3\xA9seau");
    EXPECT_EQ(ByteUtils::toHexString(HandshakeAuth::digest(accented, "abc")),
              "ee5b32e53cb252a6553fe5a3cf9b0479d813bf22bd309ed142f69b39a54c299f");
}

TEST(HandshakeAuth, NonceHexIsReadLeniently) {
    const ChainSpec spec("testnet");
    const Bytes lower = HandshakeAuth::digest(spec, NONCE);
    std::string upper = NONCE;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(HandshakeAuth::digest(spec, upper), lower);
    EXPECT_EQ(HandshakeAuth::digest(spec, "0x" + NONCE.substr(1)), lower);  // "x" skipped, "0" kept
    // Only a leading "00" is removed here, yet the digest changes, so the nonce counts as a string
    // of bytes and not as a number.
    EXPECT_NE(HandshakeAuth::digest(spec, NONCE.substr(2)), lower);
}

TEST(HandshakeAuth, NewNoncesAreFreshLowercaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const std::string nonce = HandshakeAuth::newNonce();
        EXPECT_EQ(nonce.size(), 64u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        EXPECT_TRUE(HandshakeAuth::isWellFormedNonce(nonce));
        // The set drops repeats, so its final size of 32 shows that no two nonces were equal.
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 32u);
}

TEST(HandshakeAuth, ProofIsDeterministicAndVerifiesOnlyItsOwnNonceKeyAndNetwork) {
    const ChainSpec spec("testnet");
    const ChainSpec otherNetwork("testnet2");
    const Key key(7), other(9);
    const std::string proof = HandshakeAuth::proof(spec, NONCE, key.privateKey);
    // Holds only while signing draws no fresh randomness, so the same inputs give the same text.
    EXPECT_EQ(HandshakeAuth::proof(spec, NONCE, key.privateKey), proof);
    EXPECT_NE(HandshakeAuth::proof(otherNetwork, NONCE, key.privateKey), proof);

    const std::string otherNonce = HandshakeAuth::newNonce();
    struct Case {
        const char* name;
        const ChainSpec& spec;
        std::string nonce;
        std::string publicHex;
        bool valid;
    };
    // Each row reuses the proof made for spec, NONCE and key. The upper-case row passes because
    // the digest works on the decoded nonce bytes, and a bad public key gives false rather than an
    // exception.
    const Case cases[] = {
        {"own nonce, key and network", spec, NONCE, key.publicHex, true},
        {"same nonce in upper case", spec, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         key.publicHex, true},
        {"another nonce", spec, otherNonce, key.publicHex, false},
        {"another key", spec, NONCE, other.publicHex, false},
        {"a node of another network", otherNetwork, NONCE, key.publicHex, false},
        {"a key that is no curve point", spec, NONCE, "02" + std::string(64, 'f'), false},
        {"a key that is no key at all", spec, NONCE, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HandshakeAuth::verify(c.spec, c.nonce, proof, c.publicHex), c.valid) << c.name;
    }
}

TEST(HandshakeAuth, SignatureThatIsNotBase64RaisesWhileOtherGarbageIsFalse) {
    const ChainSpec spec("testnet");
    const Key key(7);
    // Callers have to expect both outcomes: text that cannot be decoded raises, while text that
    // decodes to something other than a valid signature returns false.
    EXPECT_THROW(HandshakeAuth::verify(spec, NONCE, "not base64 ***", key.publicHex), std::invalid_argument);
    EXPECT_FALSE(HandshakeAuth::verify(spec, NONCE, Base64::encode(Bytes{0x30, 0x02, 0x01, 0x01}), key.publicHex));
    EXPECT_FALSE(HandshakeAuth::verify(spec, NONCE, "", key.publicHex));
}

TEST(HandshakeAuth, WellFormedClaims) {
    const std::string key = Key(7).publicHex;
    struct Case {
        // The nonce table further down uses this same field for its nonces.
        std::string uid;
        bool wellFormed;
    };
    // A uid is 66 lowercase hex digits starting with 02 or 03, so a wrong prefix, a length off by
    // one, a capital letter or a non-hex letter is refused.
    const Case uids[] = {
        {key, true},
        {"03" + key.substr(2), true},
        {"04" + key.substr(2), false},
        {"00" + key.substr(2), false},
        {key.substr(0, 65), false},
        {key + "0", false},
        {"02" + std::string(64, 'A'), false},
        {"02" + std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const Case& c : uids) EXPECT_EQ(HandshakeAuth::isWellFormedUid(c.uid), c.wellFormed) << c.uid;

    // Unlike a uid, a nonce may be in upper case. The "0x" row has the right length of 64 but
    // fails on the x, although digest would skip that letter.
    const Case nonces[] = {
        {NONCE, true},        {std::string(64, 'F'), true},        {NONCE.substr(1), false},
        {NONCE + "0", false}, {std::string(63, 'a') + "z", false}, {std::string(62, 'a') + "0x", false},
        {"", false},
    };
    for (const Case& c : nonces) EXPECT_EQ(HandshakeAuth::isWellFormedNonce(c.uid), c.wellFormed) << c.uid;
}

}  // namespace
}  // namespace velmora
