/*
 * Checks the hash helpers against fixed digests and against each other. The plain digests are
 * pinned first, and the later tests build on them: the hex and multi-part forms are compared with
 * the double SHA-256 of the joined text, and the Merkle root is rebuilt by hand from single and
 * double SHA-256. Byte order, argument order and empty input get their own cases, because a
 * mistake there still yields a digest of the right length that looks plausible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

std::string hex(const Bytes& bytes) { return ByteUtils::toHexString(bytes); }

std::string repeated(char c) { return std::string(64, c); }

TEST(HashUtilsTest, FixedDigestsMatchKnownVectors) {
    struct Case {
        const char* name;
        // A pointer to the digest under test, so that one loop can run every function with the
        // same signature.
        Bytes (*digest)(ByteSpan);
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sha256 empty", &HashUtils::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256 abc", &HashUtils::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"doubleSha256 empty", &HashUtils::doubleSha256, "",
         "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
        // The original Keccak padding; SHA3-256("") would be a7ffc6f8bf1ed766...
        {"keccak256 empty", &HashUtils::keccak256, "",
         "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"keccak256 abc", &HashUtils::keccak256, "abc",
         "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"ripemd160Sha256 empty", &HashUtils::ripemd160Sha256, "", "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(c.digest(asBytes(c.input))), c.expected) << c.name;
    }
    // Keccak-256 and SHA3-256 differ only in their padding, so switching to a library's SHA3
    // function would compile and still change each digest.
    EXPECT_NE(hex(HashUtils::keccak256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

TEST(HashUtilsTest, DoubleSha256HexIsLowercaseHexOfDoubleSha256) {
    const std::string text(64, 'x');
    EXPECT_EQ(HashUtils::doubleSha256Hex(asBytes(text)), hex(HashUtils::doubleSha256(asBytes(text))));
    EXPECT_EQ(HashUtils::doubleSha256Hex({}), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

TEST(HashUtilsTest, DoubleSha256HexOfPartsIsTheHashOfTheirConcatenation) {
    // Splits around SHA-256's 64-byte block and the empty edges: a dropped, repeated or swapped part changes
    // the text.
    const std::string text = std::string(70, 'a') + std::string(80, 'b') + "c";
    // Offsets of the two cuts in the text of 70 + 80 + 1 = 151 characters. The row 63, 128 gives
    // parts of 63, 65 and 23 characters; equal offsets give an empty middle part.
    struct Case {
        std::size_t first;
        std::size_t second;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {0, 151}, {151, 151}, {64, 64}, {63, 128}, {70, 150}, {1, 2}}) {
        const std::string_view all(text);
        const auto a = all.substr(0, c.first);
        const auto b = all.substr(c.first, c.second - c.first);
        const auto rest = all.substr(c.second);
        EXPECT_EQ(HashUtils::doubleSha256Hex({asBytes(a), asBytes(b), asBytes(rest)}),
                  HashUtils::doubleSha256Hex(asBytes(text)))
            << c.first << "/" << c.second;
    }
    // The same three letters in another order must hash differently, so the parts are joined in
    // the order given.
    EXPECT_NE(HashUtils::doubleSha256Hex({asBytes("ab"), asBytes("c")}),
              HashUtils::doubleSha256Hex({asBytes("c"), asBytes("ab")}));
}

TEST(HashUtilsTest, HmacSha512TakesKeyFirstAndRefusesEmptyKey) {
    // RFC 4231 test case 2.
    EXPECT_EQ(hex(HashUtils::hmacSha512(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
              "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    // Key and message have the same type, so swapping them compiles; only the digest shows the
    // mistake.
    EXPECT_NE(HashUtils::hmacSha512(asBytes("what do ya want for nothing?"), asBytes("Jefe")),
              HashUtils::hmacSha512(asBytes("Jefe"), asBytes("what do ya want for nothing?")));
    // An empty message is accepted and still gives the full 64 bytes; an empty key is refused.
    EXPECT_EQ(HashUtils::hmacSha512(asBytes("k"), {}).size(), 64u);
    EXPECT_THROW(HashUtils::hmacSha512({}, asBytes("message")), std::invalid_argument);
}

TEST(HashUtilsTest, Pbkdf2IsHmacSha512With2048RoundsOverUtf8) {
    const std::string mnemonic =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    // The salt follows BIP-39: the word "mnemonic" followed by the passphrase, here TREZOR. The
    // caller supplies the whole salt, prefix included.
    EXPECT_EQ(hex(HashUtils::pbkdf2(mnemonic, asBytes("mnemonicTREZOR"))),
              "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553"
              "1f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04");
    // Non-ASCII characters as UTF-8; the salt taken byte for byte, zero and 0xff included.
    const Bytes salt = {'s', 'a', 'l', 't', 0x00, 0xff};
    EXPECT_EQ(hex(HashUtils::pbkdf2("p\xc3\xa4ssw\xc3\xb6rd", salt)),
              "87e11bd540fcac200bfb154212ff977e0319cfac1c12cc57eb80538dee5e7e93"
              "54a236ec4d67883eeb07cc9d62e8b2baf3154e0a632c970a303d1e9980ef9620");
    EXPECT_EQ(HashUtils::pbkdf2("", {}).size(), 64u);
}

TEST(HashUtilsTest, MerkleRootWorkedValues) {
    const std::string t0 = repeated('0'), t1 = repeated('1'), t2 = repeated('2'), t3 = repeated('3');
    EXPECT_EQ(HashUtils::merkleRoot({t0, t1}), "b80062f1b6c9b660d4234cdc8a8644e7dbd5d9d3ab869a7b11e95834dbe17e23");
    // Same root as the line above, because the texts are sorted before they are hashed.
    EXPECT_EQ(HashUtils::merkleRoot({t1, t0}), "b80062f1b6c9b660d4234cdc8a8644e7dbd5d9d3ab869a7b11e95834dbe17e23");
    EXPECT_EQ(HashUtils::merkleRoot({t0, t1, t2}), "ebe322a88cb4e03bc147934bb40f25fe1dfbeb45c45ca4eb70ed67545147594c");
    EXPECT_EQ(HashUtils::merkleRoot({t0, t1, t2, t3}),
              "53a064814547afd7d071406699466995d2b6531a8686d31e494c2ab17728f84d");
    // With one text there is nothing to combine, so it is returned without hashing.
    EXPECT_EQ(HashUtils::merkleRoot({t1}), t1);
}

TEST(HashUtilsTest, MerkleRootFollowsTheFoldRule) {
    const std::string a = repeated('a'), b = repeated('b');
    // A single text comes back untouched, whatever it holds.
    EXPECT_EQ(HashUtils::merkleRoot({"Not A Hash"}), "Not A Hash");
    // Two equal texts: double SHA-256 of the text twice.
    EXPECT_EQ(HashUtils::merkleRoot({a, a}), HashUtils::doubleSha256Hex(asBytes(a + a)));
    // Descending order: 'b' before 'a', lowercase before digits.
    EXPECT_EQ(HashUtils::merkleRoot({a, b}), HashUtils::doubleSha256Hex(asBytes(b + a)));
    const std::string nine = repeated('9');
    // Sorting goes by character code, where 'a' stands above '9', so the letters come first.
    EXPECT_EQ(HashUtils::merkleRoot({nine, a}), HashUtils::doubleSha256Hex(asBytes(a + nine)));
    // Three texts: the smallest is paired with itself under single SHA-256, the last step is double.
    const std::string c = repeated('c');
    // In descending order the texts are c, b, a: c and b form a pair, and a is left over and
    // doubled.
    const Bytes left = HashUtils::sha256(asBytes(c + b));
    const Bytes right = HashUtils::sha256(asBytes(a + a));
    // The two digests are joined as 64 raw bytes; joining their hex text would give 128 characters
    // and another root.
    Bytes joined = left;
    joined.insert(joined.end(), right.begin(), right.end());
    EXPECT_EQ(HashUtils::merkleRoot({a, b, c}), HashUtils::doubleSha256Hex(joined));
    // A prefix sorts after the longer text.
    EXPECT_EQ(HashUtils::merkleRoot({"ab", "abc"}), HashUtils::doubleSha256Hex(asBytes("abcab")));
}

TEST(HashUtilsTest, MerkleRootIgnoresInputOrderAndKeepsDuplicates) {
    std::vector<std::string> texts;
    // An odd count, so one text is left without a partner, and which one it is must depend on the
    // sorting and not on the input order.
    for (int i = 0; i < 37; ++i) texts.push_back(HashUtils::doubleSha256Hex(asBytes(std::to_string(i))));
    const std::string root = HashUtils::merkleRoot(texts);
    // A fixed seed keeps the shuffles the same from run to run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(texts.begin(), texts.end(), random);
        EXPECT_EQ(HashUtils::merkleRoot(texts), root);
    }
    // A repeated text counts as an entry of its own; if equal texts were merged first, the root
    // would not change.
    texts.push_back(texts.front());
    EXPECT_NE(HashUtils::merkleRoot(texts), root);
}

// An empty list has no root, and the call raises instead of returning an empty text or a hash of
// nothing.
TEST(HashUtilsTest, MerkleRootOfEmptyListIsRefused) { EXPECT_THROW(HashUtils::merkleRoot({}), std::invalid_argument); }

}  // namespace
}  // namespace velmora
