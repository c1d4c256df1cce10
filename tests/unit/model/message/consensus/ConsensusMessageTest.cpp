/*
 * Covers the messages used for voting on blocks: stage ids, the text a vote signs, the layouts of
 * votes and certificates, and proposals made from a stored block. The vote text is checked first,
 * then hashed and signed, and the result goes through EquivocationProof to show that both sides
 * work on the same digest. Certificates are taken from pairs to two parallel lists and back. The
 * last tests turn a MainBlock record into a proposal, send it through the wire form and make a
 * record of it again.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/message/MessageSamples.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/enum/BlockApprovalStage.h"
#include "velmora/enum/DictionaryUtils.h"
#include "velmora/enum/MessageType.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

using test::concat;
using test::i32;
using test::i64;
using test::str;
using test::wireOf;

// Turns the bytes into a string so that a failed comparison prints readable text.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

template <class T>
T readBack(const Bytes& bytes) {
    ByteBuffer buf(bytes);
    T out;
    out.read(buf);
    EXPECT_EQ(buf.readableBytes(), 0u);
    return out;
}

TEST(BlockApprovalStage, IdsNamesAndLookup) {
    const struct {
        int32_t id;
        const char* name;
    } stages[] = {{1, "IDLE"}, {2, "PREPARE"}, {3, "COMMIT"}};
    for (const auto& s : stages) {
        const auto stage = DictionaryUtils::valueOf<BlockApprovalStage>(s.id);
        EXPECT_EQ(stage.getId(), s.id);
        EXPECT_EQ(stage.name(), s.name);
    }
    // 0 and 4 lie just outside the valid ids 1 to 3. An unknown id must throw and may not fall
    // back to a default stage.
    for (const int32_t id : {0, 4, 9, -2}) {
        try {
            DictionaryUtils::valueOf<BlockApprovalStage>(id);
            ADD_FAILURE() << id;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Type ID not found");
        }
    }
}

TEST(ConsensusMessageTypes, CodesNameTheirKinds) {
    EXPECT_EQ(MessageType::get(BlockApprovalMessage()), MessageType::BLOCK_APPROVAL);
    EXPECT_EQ(MessageType::get(PendingBlockMessage()), MessageType::PENDING_BLOCK);
    EXPECT_EQ(MessageType::get(QuorumCertificateMessage()), MessageType::QUORUM_CERTIFICATE);
    EXPECT_NE(dynamic_cast<BlockApprovalMessage*>(MessageType::get(8).newMessage().get()), nullptr);
    EXPECT_NE(dynamic_cast<PendingBlockMessage*>(MessageType::get(9).newMessage().get()), nullptr);
    EXPECT_NE(dynamic_cast<QuorumCertificateMessage*>(MessageType::get(21).newMessage().get()), nullptr);
}

// ---- the vote text and its digest ----

TEST(VoteText, DecimalStageHashKeyDecimalSlotWithoutSeparators) {
    // The parts are simply joined: 2, ab, 03cd and 1234567 give 2ab03cd1234567. Numbers are plain
    // decimals with a minus sign where needed, so stage -1 and slot 7 with empty texts give -17.
    // INT64_MIN has no positive counterpart, so a formatter that flips the sign first would fail
    // on it.
    const struct {
        int32_t stage;
        const char* hash;
        const char* key;
        int64_t slot;
        const char* text;
    } cases[] = {
        {2, "ab", "03cd", 1234567, "2ab03cd1234567"},
        {3, "ff", "02aa", 0, "3ff02aa0"},
        {2, "ab", "03cd", -15, "2ab03cd-15"},
        {3, "h", "k", INT64_MIN, "3hk-9223372036854775808"},
        {-1, "", "", 7, "-17"},
    };
    for (const auto& c : cases) {
        BlockApprovalMessage vote(c.stage, c.hash, c.key, c.slot);
        EXPECT_EQ(text(vote.getBytes()), c.text);
        // The signature is made over this text, so setting it afterwards must not change the text,
        // or the vote could no longer be checked.
        vote.setSignature("c2ln");
        EXPECT_EQ(text(vote.getBytes()), c.text) << "the signature is not part of the text";
    }
    // 1 + 2 + 4 + 7 characters, with no length bytes or end mark.
    EXPECT_EQ(BlockApprovalMessage(2, "ab", "03cd", 1234567).getBytes().size(), 14u);
    EXPECT_EQ(BlockApprovalMessage(3, "ff", "02aa").getBytes().size(), 8u);  // the slot defaults to 0
}

TEST(VoteText, SignedOverOneSha256OfTheTextAsTheSlashingRulesCheck) {
    // Built from fixed bytes, so the key pair is the same on each run.
    const ECKey voter(Bytes(32, 0x5a));
    const std::string key = ByteUtils::toHexString(voter.getPublic());
    const std::string hashA(64, 'a');
    const std::string hashB(64, 'b');
    // Signs a vote for the given hash at stage 2 and slot 812. With twice set, the digest is
    // hashed once more, which gives a proper signature over the wrong digest.
    auto signedVote = [&](const std::string& hash, bool twice) {
        const BlockApprovalMessage vote(2, hash, key, 812);
        const Bytes digest = twice ? HashUtils::doubleSha256(vote.getBytes()) : HashUtils::sha256(vote.getBytes());
        return SignatureUtils::sign(digest, voter.getPrivate());
    };
    // The vote digest the slashing rules rebuild is the single hash of this very text.
    EXPECT_EQ(HashUtils::sha256(BlockApprovalMessage(2, hashA, key, 812).getBytes()),
              EquivocationProof::voteDigest(2, hashA, key, 812));
    EXPECT_TRUE(
        EquivocationProof::verify(key, 812, 2, hashA, signedVote(hashA, false), hashB, signedVote(hashB, false)));
    // Only the first signature uses the double hash; the second is the same as in the passing
    // case. The refusal can therefore only come from the digest.
    EXPECT_FALSE(
        EquivocationProof::verify(key, 812, 2, hashA, signedVote(hashA, true), hashB, signedVote(hashB, false)));
}

// ---- wire layouts ----

TEST(BlockApprovalWire, LayoutAndUnsignedVotes) {
    const BlockApprovalMessage vote(3, "hh", "02kk", 812, "c2ln");
    EXPECT_EQ(wireOf(vote), concat({i32(3), str("hh"), str("02kk"), i64(812), str("c2ln")}));
    EXPECT_EQ(readBack<BlockApprovalMessage>(wireOf(vote)), vote);

    // A vote read from the wire always has a signature, possibly empty.
    const auto unsignedOnWire = readBack<BlockApprovalMessage>(concat({i32(2), str("h"), str("k"), i64(1), str("")}));
    // A signature can be absent, empty or filled. Reading yields one of the last two, so code that
    // receives a vote must test for an empty text and not just for presence.
    ASSERT_TRUE(unsignedOnWire.getSignature().has_value());
    EXPECT_EQ(*unsignedOnWire.getSignature(), "");

    ByteBuffer out;
    // The constructor without a signature leaves it absent, and such a vote cannot be written. It
    // has to be signed first, whereas an empty signature read from a peer is kept.
    EXPECT_THROW(BlockApprovalMessage(2, "h", "k", 1).write(out), std::logic_error);
}

TEST(BlockApprovalWire, EqualityAndHashCoverAllFiveFields) {
    const BlockApprovalMessage base(2, "h", "k", 5, "s");
    EXPECT_EQ(base, BlockApprovalMessage(2, "h", "k", 5, "s"));
    EXPECT_EQ(base.hash(), BlockApprovalMessage(2, "h", "k", 5, "s").hash());
    // Each entry differs from base in one field, so leaving any field out of the comparison makes
    // one of them fail. The last has no signature at all, which is not the same as another
    // signature.
    const BlockApprovalMessage others[] = {
        {3, "h", "k", 5, "s"}, {2, "x", "k", 5, "s"}, {2, "h", "x", 5, "s"},
        {2, "h", "k", 6, "s"}, {2, "h", "k", 5, "x"}, {2, "h", "k", 5, std::nullopt},
    };
    for (const auto& other : others) EXPECT_FALSE(base == other) << text(other.getBytes());
}

TEST(QuorumCertificateWire, LayoutAndRoundTripsKeepTheVoteOrder) {
    const QuorumCertificateMessage message(3, "hh", 812, {"02k1", "03k2"}, {"s1", "s2"});
    EXPECT_EQ(wireOf(message),
              concat({i32(3), str("hh"), i64(812), i32(2), str("02k1"), str("03k2"), i32(2), str("s1"), str("s2")}));

    // The votes are unsorted and 03b appears twice with different signatures, so sorting or
    // removing repeats on the way would show. of() splits the pairs into two lists, and
    // toCertificate() joins them again by position.
    const QuorumCertificate certificate(2, "hash", -4,
                                        {SignedVote("03b", "sb"), SignedVote("02a", "sa"), SignedVote("03b", "sc")});
    const auto back = readBack<QuorumCertificateMessage>(wireOf(QuorumCertificateMessage::of(certificate)));
    const QuorumCertificate again = back.toCertificate();
    EXPECT_EQ(again.getStageId(), 2);
    EXPECT_EQ(again.getHash(), "hash");
    EXPECT_EQ(again.getSlot(), -4);
    EXPECT_EQ(again.getVotes(), certificate.getVotes());  // nothing filtered or sorted, the repeat included
}

// Reading does not require the two lists to be of equal length. Three keys with two signatures
// give two votes and the third key is dropped, so the number of votes may be lower than the number
// of keys.
TEST(QuorumCertificateWire, MismatchedListsPairUpToTheShorter) {
    const struct {
        std::vector<std::string> keys;
        std::vector<std::string> signatures;
        std::vector<SignedVote> votes;
    } cases[] = {
        {{"k1", "k2", "k3"}, {"s1", "s2"}, {SignedVote("k1", "s1"), SignedVote("k2", "s2")}},
        {{"k1"}, {"s1", "s2", "s3"}, {SignedVote("k1", "s1")}},
        {{}, {"s1"}, {}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        const QuorumCertificateMessage message(2, "h", 1, c.keys, c.signatures);
        EXPECT_EQ(message.toCertificate().getVotes(), c.votes);
        // The lists travel as they are; only the conversion pairs them.
        EXPECT_EQ(readBack<QuorumCertificateMessage>(wireOf(message)), message);
    }
}

TEST(QuorumCertificateWire, BothListCountsAreBounded) {
    const Bytes head = concat({i32(2), str("h"), i64(1)});
    const Bytes oneKey = concat({i32(1), str("k")});
    // The first buffer breaks the count of keys. The other two hold one valid key, so that the
    // reader gets as far as the count of signatures. Each ends right after the bad count, which
    // must be refused before any element is read.
    for (const Bytes& bytes :
         {concat({head, i32(65537)}), concat({head, oneKey, i32(65537)}), concat({head, oneKey, i32(-1)})}) {
        ByteBuffer buf(bytes);
        QuorumCertificateMessage message;
        try {
            message.read(buf);
            ADD_FAILURE() << "an oversized list was accepted";
        } catch (const DecodingException& e) {
            EXPECT_NE(std::string(e.what()).find("string list"), std::string::npos) << e.what();
        }
    }
}

// ---- a proposal from a stored block ----

std::shared_ptr<MainBlock> signedRecord() {
    // Makes a new record on each call, so a test may change its copy. No receipts are set.
    auto block = std::make_shared<MainBlock>(1700000001000, 42, "prev", "hash", "sig", "02producer", "txroot",
                                             "stateroot", "receiptroot");
    auto reward = std::make_shared<RewardTx>(1700000000005, Decimal(), "0xtreasury", "rh", "rs", "02p",
                                             Decimal::parse("3.25000000"), "0xproducer");
    block->setRewardTxList({reward});
    auto first =
        std::make_shared<TransferTx>(1, Decimal::parse("0.01"), "0xa", "t1", "s", "02a", Decimal::parse("1"), "0xb");
    auto second =
        std::make_shared<TransferTx>(2, Decimal::parse("0.01"), "0xa", "t2", "s", "02a", Decimal::parse("2"), "0xb");
    block->setTransferTxList({first, second});
    // The addresses are not in sorted order, so a conversion that sorted the states would be
    // noticed.
    block->setAccountStateList({std::make_shared<AccountState>("0xb", Decimal::parse("3"), 0),
                                std::make_shared<AccountState>("0xa", Decimal::parse("7"), 2)});
    return block;
}

TEST(PendingBlockFromRecord, CarriesTheRecordAndTravelsAsAMainBlockBody) {
    const auto record = signedRecord();
    const PendingBlockMessage proposal = MessageUtil::ofPendingBlock(*record);
    // The checks below look at the message after it has been through the wire form, so they cover
    // both the conversion from the record and the codec.
    const auto back = readBack<PendingBlockMessage>(wireOf(proposal));
    EXPECT_TRUE(back == proposal);
    EXPECT_EQ(back.toString(), "PendingBlockMessage(hash=hash)");
    EXPECT_EQ(back.getHeight(), 42);
    EXPECT_EQ(back.getPreviousHash(), "prev");
    EXPECT_EQ(back.getTimestamp(), 1700000001000);
    EXPECT_EQ(back.getSignature(), "sig");
    EXPECT_EQ(back.getPublicKey(), "02producer");
    EXPECT_EQ(back.getTransactionMerkleHash(), "txroot");
    EXPECT_EQ(back.getStateMerkleHash(), "stateroot");
    EXPECT_EQ(back.getReceiptMerkleHash(), "receiptroot");
    ASSERT_EQ(back.getTransferTransactions().size(), 2u);
    EXPECT_EQ(back.getTransferTransactions()[0].getHash(), "t1");
    EXPECT_EQ(back.getTransferTransactions()[1].getHash(), "t2");
    ASSERT_EQ(back.getAccountStates().size(), 2u);
    // The first state is still 0xb: the order of the record is kept.
    EXPECT_EQ(back.getAccountStates()[0].getAddress(), "0xb");
    EXPECT_EQ(back.getRewardTransactions().size(), 1u);
    EXPECT_TRUE(back.getReceipts().empty());
    // A proposal and a finished block made from one record have the same body. The bytes alone do
    // not tell them apart, so the receiver needs the message type.
    EXPECT_EQ(wireOf(proposal), wireOf(MessageUtil::ofBlock(*record)));

    // And back into a record with the same header.
    const auto again = MessageUtil::ofMessage(back);
    EXPECT_EQ(again->getHash(), "hash");
    EXPECT_EQ(again->getTransferTxList().size(), 2u);
}

// Signature and public key are each required. One is emptied per pass on a new record, so each
// check is shown to work without the other.
TEST(PendingBlockFromRecord, AnUnsignedRecordCannotBeProposed) {
    for (const bool dropSignature : {true, false}) {
        auto record = signedRecord();
        if (dropSignature) {
            record->setSignature("");
        } else {
            record->setPublicKey("");
        }
        EXPECT_THROW(MessageUtil::ofPendingBlock(*record), std::invalid_argument) << dropSignature;
    }
}

}  // namespace
}  // namespace velmora
