/*
 * Nails down the preimage of confirmed transactions and what may influence their hash. bytes()
 * writes the chain's text, timestamp, fee, nonce and sender, then the payload of the concrete
 * kind; money is scaled to 8-byte integers and texts are appended without lengths. A sender sets
 * the nonce, hashes these bytes and signs the decoded digest, in that order, since the nonce is
 * covered and hash and signature are not. The remaining tests cover equality by class and stored
 * id, and the link to the containing block.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TokenPayload.h"

namespace velmora {
namespace {

std::string hex(const Bytes& b) { return ByteUtils::toHexString(b); }
Decimal dec(const char* s) { return Decimal::parse(s); }

class TransactionTest : public ::testing::Test {
protected:
    const ChainSpec abc{"abc"};

    static TransferTx transfer(std::optional<std::string> recipient, std::optional<std::string> data) {
        // The constructor takes no nonce, so it is set afterwards; the value 2 shows up in the
        // expected preimages.
        TransferTx tx(1, dec("0.01"), "0xaa", "", "", "", dec("1.5"), std::move(recipient), std::move(data));
        tx.setNonce(2);
        return tx;
    }
};

TEST_F(TransactionTest, TransferWorkedExample) {
    const TransferTx tx = transfer("0xbb", "hi");
    const Bytes preimage = tx.bytes(abc);
    // 3 + 8 + 8 + 8 + 4 + 8 + 4 + 2 = 45 bytes: chain text, timestamp, fee, nonce, sender, amount,
    // recipient, data. The fee 0.01 is 1000000 = 0xf4240 units and the amount 1.5 is 150000000 =
    // 0x8f0d180.
    EXPECT_EQ(preimage.size(), 45u);
    EXPECT_EQ(hex(preimage),
              "616263"
              "0000000000000001"
              "00000000000f4240"
              "0000000000000002"
              "30786161"
              "0000000008f0d180"
              "30786262"
              "6869");
    // A literal digest catches a change that alters the preimage and the hash function's input
    // together, which comparing two computed values would miss.
    EXPECT_EQ(HashUtils::doubleSha256Hex(preimage), "e6ea89475fa72c4a34dbeca08729896627155f01213bd9e7f18014c18214b583");
    EXPECT_EQ(hex(tx.payload()),
              "0000000008f0d180"
              "30786262"
              "6869");
}

TEST_F(TransactionTest, TransferTextsAreUndelimited) {
    // With both texts absent just the 8-byte amount remains. Absent and empty texts add the same
    // nothing, so the hash cannot tell them apart.
    EXPECT_EQ(transfer(std::nullopt, std::nullopt).payload().size(), 8u);
    EXPECT_EQ(transfer(std::nullopt, std::nullopt).bytes(abc), transfer(std::string(), std::string()).bytes(abc));
    // The same characters split differently between recipient and data hash alike.
    EXPECT_EQ(transfer("0xbbh", "i").bytes(abc), transfer("0xbb", "hi").bytes(abc));
    EXPECT_EQ(transfer(std::nullopt, "0xbbhi").bytes(abc), transfer("0xbb", "hi").bytes(abc));
}

TEST_F(TransactionTest, FeeIsScaledToEightDigits) {
    TransferTx tx = transfer(std::nullopt, std::nullopt);
    // Chain text and timestamp take 3 + 8 = 11 bytes, so the fee begins at hex digit 22 and spans
    // 16 digits.
    EXPECT_EQ(hex(tx.bytes(abc)).substr(22, 16), "00000000000f4240");
    tx.setFee(Decimal());
    EXPECT_EQ(hex(tx.bytes(abc)).substr(22, 16), std::string(16, '0'));
    tx.setFee(dec("92233720368.54775808"));
    // The setter accepts a fee one unit beyond the signed 64-bit range; the error appears only
    // when the preimage is built.
    EXPECT_THROW(tx.bytes(abc), ArithmeticException);
    // The fee is reset first so that the next exception can come only from the amount, which lies
    // one unit below the 64-bit minimum.
    tx.setFee(Decimal());
    tx.setAmount(dec("-92233720368.54775809"));
    EXPECT_THROW(tx.bytes(abc), ArithmeticException);
}

TEST_F(TransactionTest, KindPayloads) {
    const PromoterTx promoter(1, Decimal(), "s", "", "", "", "02ab", dec("5"));
    // 5 is 500000000 = 0x1dcd6500 units, followed by the four characters of the key as text. The
    // exit transaction below has no amount, so its payload is the key text alone.
    EXPECT_EQ(hex(promoter.payload()),
              "000000001dcd6500"
              "30326162");

    const ExitPromoterTx exit(1, Decimal(), "s", "", "", "", "02ab");
    EXPECT_EQ(exit.payload(), Bytes({'0', '2', 'a', 'b'}));

    // Slot and stage are written as decimal digits without a separator: 12 and 3 give "123", and
    // so do 1 and 23. The payloads and the full preimages are therefore equal.
    const SlashingTx a(1, Decimal(), "s", "", "", "", "K", 12, 3, "hA", "sA", "hB", "sB");
    const SlashingTx b(1, Decimal(), "s", "", "", "", "K", 1, 23, "hA", "sA", "hB", "sB");
    const std::string text = "K123hAsAhBsB";
    EXPECT_EQ(a.payload(), Bytes(text.begin(), text.end()));
    EXPECT_EQ(a.bytes(abc), b.bytes(abc));
    // A minus sign is written as an ordinary character, and empty hashes and signatures add
    // nothing.
    const SlashingTx negative(1, Decimal(), "s", "", "", "", "K", -5, -1, "", "", "", "");
    EXPECT_EQ(negative.payload(), Bytes({'K', '-', '5', '-', '1'}));

    const TokenTx token(1, Decimal(), "s", "", "", "", 4, "ab", "", "", 0, std::nullopt, BigInt(25),
                        std::string("0x01"));
    const Bytes tokenPayload = TokenPayload::bytes(4, "ab", "", "", 0, std::nullopt, BigInt(25), std::string("0x01"));
    EXPECT_EQ(token.payload(), tokenPayload);
    const Bytes pre = token.bytes(abc);
    // The payload closes the preimage unchanged. Before it come 3 bytes of chain text, three
    // 8-byte numbers and the one-character sender.
    EXPECT_EQ(Bytes(pre.end() - static_cast<std::ptrdiff_t>(tokenPayload.size()), pre.end()), tokenPayload);
    EXPECT_EQ(pre.size(), 3u + 24u + 1u + tokenPayload.size());

    const TokenTx defaults(1, Decimal(), "s", "", "", "", 0);
    // Omitted token fields still take up bytes, unlike the absent texts of a transfer.
    EXPECT_EQ(defaults.payload().size(), 29u);
}

TEST_F(TransactionTest, RewardGenerateHashMatchesTheRecord) {
    const Decimal fee;
    const Decimal reward = dec("2.5");
    RewardTx tx(100, fee, "0xgenesis", "", "", "pk", reward, "0xwallet");
    const std::string recordHash = HashUtils::doubleSha256Hex(tx.bytes(abc));
    // Leaving out the nonce means 0, which matches a new record. A caller whose record has another
    // nonce must pass it, or the hash will not match, as the checks with nonce 1 show.
    EXPECT_EQ(RewardTx::generateHash(abc, 100, fee, "0xgenesis", reward, "0xwallet"), recordHash);
    EXPECT_EQ(RewardTx::generateHash(abc, 100, fee, "0xgenesis", reward, "0xwallet", 0), recordHash);
    EXPECT_NE(RewardTx::generateHash(abc, 100, fee, "0xgenesis", reward, "0xwallet", 1), recordHash);
    tx.setNonce(1);
    EXPECT_EQ(RewardTx::generateHash(abc, 100, fee, "0xgenesis", reward, "0xwallet", 1),
              HashUtils::doubleSha256Hex(tx.bytes(abc)));
    // Trailing zeros of the reward do not change the scaled value or the hash.
    EXPECT_EQ(RewardTx::generateHash(abc, 100, fee, "0xgenesis", dec("2.50000000"), "0xwallet"), recordHash);
}

TEST_F(TransactionTest, RewardTextForm) {
    const RewardTx tx(1, dec("1E-8"), "s", "", "", "", dec("1E+2"), "r");
    // The reward comes first and the fee second, each followed by a comma. Both are written
    // without an exponent, so 1E+2 reads 100 and 1E-8 reads 0.00000001.
    EXPECT_EQ(tx.toString(), "100,\n0.00000001,");
}

TEST_F(TransactionTest, PreimageIgnoresIdentityHashKeySignatureAndBlock) {
    TransferTx tx = transfer("0xbb", "hi");
    const Bytes before = tx.bytes(abc);
    // These fields are filled in after hashing, when the transaction is signed, stored or put into
    // a block. If one of them were covered, the hash would stop matching at that moment.
    tx.setId(7);
    tx.setHash("h");
    tx.setPublicKey("pk");
    tx.setSignature("sig");
    tx.setBlock(std::make_shared<MainBlock>());
    EXPECT_EQ(tx.bytes(abc), before);
    tx.setNonce(3);
    EXPECT_NE(tx.bytes(abc), before);
}

TEST_F(TransactionTest, SignatureCoversTheDigestBytesNotTheHashText) {
    const Bytes privateKey(32, 0x11);
    const ECKey key(privateKey);
    TransferTx tx = transfer("0xbb", "hi");
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(abc)));
    // The 64 hex characters decode to the 32 digest bytes that get signed. Verifying against a
    // SHA-256 of the hex text fails, so both sides must decode first.
    const Bytes digest = ByteUtils::fromHexString(tx.getHash());
    ASSERT_EQ(digest.size(), 32u);
    tx.setSignature(SignatureUtils::sign(digest, privateKey));
    EXPECT_TRUE(SignatureUtils::verify(ByteUtils::fromHexString(tx.getHash()), tx.getSignature(), key.getPublic()));
    EXPECT_FALSE(SignatureUtils::verify(HashUtils::sha256(asBytes(tx.getHash())), tx.getSignature(), key.getPublic()));
}

TEST_F(TransactionTest, EqualityFollowsClassAndStoredId) {
    TransferTx a = transfer("0xbb", "hi");
    TransferTx b = transfer("0xbb", "hi");
    // An unsaved transaction equals itself by identity, although its id is still 0.
    EXPECT_TRUE(a.equals(a));
    EXPECT_FALSE(a.equals(b));  // unsaved twins
    const std::size_t hashBefore = a.hashCode();
    a.setId(5);
    b.setId(5);
    EXPECT_TRUE(a.equals(b));
    // The hash code does not depend on the id, so an object already in a hash container can still
    // be found there after it is stored. Equal objects share it, as the next line checks.
    EXPECT_EQ(a.hashCode(), hashBefore);
    EXPECT_EQ(a.hashCode(), b.hashCode());
    ExitPromoterTx other(1, Decimal(), "s", "", "", "", "k");
    other.setId(5);
    EXPECT_FALSE(a.equals(other));
    EXPECT_FALSE(a.equals(nullptr));
}

TEST_F(TransactionTest, BlockLinkNeverOwnsTheBlockThatHoldsTheTransaction) {
    auto tx = std::make_shared<TransferTx>(transfer("0xbb", "hi"));
    std::weak_ptr<MainBlock> watch;
    {
        // The block's list holds the transaction, so a shared pointer back to this same block
        // would keep the pair alive forever.
        auto block = std::make_shared<MainBlock>(1, 2, "prev", "hash", "sig", "pk", "t", "s", "r",
                                                 MainBlock::RewardTxList{}, MainBlock::PromoterTxList{},
                                                 MainBlock::ExitPromoterTxList{}, MainBlock::TransferTxList{tx});
        block->setId(9);
        watch = block;
        tx->setBlock(block);
    }
    // The block is released at the end of the scope. The transaction still answers with its id,
    // hash and height from a separate block whose transfer list is empty, which breaks the cycle.
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(tx->getBlock());
    EXPECT_EQ(tx->getBlock()->getId(), 9);
    EXPECT_EQ(tx->getBlock()->getHash(), "hash");
    EXPECT_EQ(tx->getBlock()->getHeight(), 2);
    EXPECT_TRUE(tx->getBlock()->getTransferTxList().empty());

    // A block without lists (as read from storage) is linked as it is.
    auto stored = std::make_shared<const MainBlock>(1, 2, "prev", "hash", "sig", "pk", "t", "s", "r");
    tx->setBlock(stored);
    // The pointers are the same: without lists there is no cycle to break, so no copy is made.
    EXPECT_EQ(tx->getBlock(), stored);
}

}  // namespace
}  // namespace velmora
