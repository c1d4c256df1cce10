/*
 * Covers both halves of double-vote handling: proving that one key signed two different blocks for
 * the same slot and stage, and keeping the text ledger of such offences that decides on a ban. The
 * fixture signs votes over the digest that EquivocationProof itself builds, then varies what
 * verify is given. The ledger tests need no fixture: each record call takes a ledger text and
 * returns the next one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/SlashLedger.h"

namespace velmora {
namespace {

class EquivocationProofTest : public ::testing::Test {
protected:
    EquivocationProofTest()
        : secret_(ByteUtils::fromHexString("4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1")),
          key_(secret_),
          publicHex_(ByteUtils::toHexString(key_.getPublic())) {}

    // The signer's public key is part of the digest, so a vote is bound to its key as well as to
    // stage, hash and slot. The defaults match the slot 100 and stage 2 used in the verify calls
    // below.
    std::string vote(const std::string& hash, int64_t slot = 100, int32_t stage = 2) const {
        return SignatureUtils::sign(EquivocationProof::voteDigest(stage, hash, publicHex_, slot), secret_);
    }

    const std::string hashA_ = std::string(64, 'a');
    const std::string hashB_ = std::string(64, 'b');
    // Members are initialised in declaration order: secret_ must stay above key_, and key_ above
    // publicHex_, because each is built from the one before it.
    Bytes secret_;
    ECKey key_;
    std::string publicHex_;
};

TEST_F(EquivocationProofTest, TwoSignedVotesForDifferentBlocksProveIt) {
    const std::string sigA = vote(hashA_);
    const std::string sigB = vote(hashB_);
    EXPECT_TRUE(EquivocationProof::verify(publicHex_, 100, 2, hashA_, sigA, hashB_, sigB));
    // The slot and the stage are inside the signed text.
    EXPECT_FALSE(EquivocationProof::verify(publicHex_, 101, 2, hashA_, sigA, hashB_, sigB));
    EXPECT_FALSE(EquivocationProof::verify(publicHex_, 100, 3, hashA_, sigA, hashB_, sigB));
    // One block twice is no equivocation, even with valid signatures.
    EXPECT_FALSE(EquivocationProof::verify(publicHex_, 100, 2, hashA_, sigA, hashA_, sigA));
    // Another signer's key.
    const ECKey other(ByteUtils::fromHexString(std::string(63, '0') + "7"));
    // The scalar 7, padded to 64 hex digits, is a valid but unrelated key.
    EXPECT_FALSE(
        EquivocationProof::verify(ByteUtils::toHexString(other.getPublic()), 100, 2, hashA_, sigA, hashB_, sigB));
    // The second signature is checked too.
    EXPECT_FALSE(EquivocationProof::verify(publicHex_, 100, 2, hashA_, sigA, hashB_, sigA));
}

TEST_F(EquivocationProofTest, OnlyTheSingleHashOfTheBareVoteTextVerifies) {
    // Stage, hash, key and slot are joined with nothing between them, and a negative slot keeps
    // its minus sign.
    EXPECT_EQ(EquivocationProof::voteText(2, "h", "k", 100), "2hk100");
    EXPECT_EQ(EquivocationProof::voteText(3, "h", "k", -1), "3hk-1");
    const std::string text = EquivocationProof::voteText(2, hashA_, publicHex_, 100);
    EXPECT_EQ(EquivocationProof::voteDigest(2, hashA_, publicHex_, 100), HashUtils::sha256(asBytes(text)));

    // A valid vote for the other block, so the refusals below can come only from the first
    // signature.
    const std::string sigB = vote(hashB_);
    const std::string doubleHashed = SignatureUtils::sign(HashUtils::doubleSha256(asBytes(text)), secret_);
    EXPECT_FALSE(EquivocationProof::verify(publicHex_, 100, 2, hashA_, doubleHashed, hashB_, sigB));
    const std::string separated = "2|" + hashA_ + "|" + publicHex_ + "|100";
    const std::string withSeparators = SignatureUtils::sign(HashUtils::sha256(asBytes(separated)), secret_);
    EXPECT_FALSE(EquivocationProof::verify(publicHex_, 100, 2, hashA_, withSeparators, hashB_, sigB));
    // Text that is not Base64 is the signature layer's decoding error.
    EXPECT_THROW(EquivocationProof::verify(publicHex_, 100, 2, hashA_, "not base64!", hashB_, sigB),
                 std::invalid_argument);
}

TEST(SlashLedgerTest, KeysAndOffences) {
    EXPECT_EQ(SlashLedger::key(52817, 2), "52817:2");
    EXPECT_EQ(SlashLedger::key(-1, 3), "-1:3");
    using List = std::vector<std::string>;
    EXPECT_EQ(SlashLedger::offenses(std::nullopt), List{});
    EXPECT_EQ(SlashLedger::offenses(std::string()), List{});
    EXPECT_EQ(SlashLedger::offenses(std::string(" ")), List{});
    EXPECT_EQ(SlashLedger::offenses(std::string("52817:2;;60211:3;")), (List{"52817:2", "60211:3"}));
    // Wholly blank pieces are dropped but the others are not trimmed, so "52817:2 " stays a
    // different string from "52817:2".
    EXPECT_EQ(SlashLedger::offenses(std::string("52817:2 ; 1:3")), (List{"52817:2 ", " 1:3"}));
    EXPECT_EQ(SlashLedger::offenses(std::string(";\t;5:2")), (List{"5:2"}));
}

TEST(SlashLedgerTest, RecordingBansAtTheThreshold) {
    using Update = SlashLedger::Update;
    const auto first = SlashLedger::record(std::nullopt, 5, 2, 2);
    ASSERT_TRUE(first);
    // One offence is below the threshold of 2; the second one below reaches it and bans.
    EXPECT_EQ(*first, (Update{"5:2", false}));
    const auto second = SlashLedger::record(first->ledger, 9, 3, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Update{"5:2;9:3", true}));
    // An offence already in the ledger gives an empty result, so a repeat never counts twice.
    EXPECT_FALSE(SlashLedger::record(first->ledger, 5, 2, 2));
    EXPECT_FALSE(SlashLedger::record(second->ledger, 9, 3, 2));
    // PREPARE and COMMIT in one slot are two offences.
    EXPECT_EQ(SlashLedger::record(std::string("5:2"), 5, 3, 3), (Update{"5:2;5:3", false}));
    // With a threshold of 1 or less, zero and negative included, the first offence already bans.
    for (int32_t threshold : {-5, 0, 1}) {
        EXPECT_EQ(SlashLedger::record(std::nullopt, 5, 2, threshold), (Update{"5:2", true})) << threshold;
    }
    // Blank pieces read from storage are dropped when the ledger is rewritten.
    EXPECT_EQ(SlashLedger::record(std::string(";5:2;; ;"), 7, 2, 5), (Update{"5:2;7:2", false}));
}

}  // namespace
}  // namespace velmora
