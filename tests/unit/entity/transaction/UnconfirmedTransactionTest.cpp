/*
 * Verifies that a pending transaction and the confirmed one made from it by TxUtil::of are
 * interchangeable for hashing and signing. For each of the five kinds converted here, a pending
 * record is built, given a nonce and converted; a shared helper then compares preimage, payload
 * and common fields, and the test adds the fields of that kind. The copy must start unsaved and
 * without a block, whatever id the pending record had. Other tests cover the constructor defaults,
 * the order of nonce, hash and signature, and equality.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TxUtil.h"

namespace velmora {
namespace {

// One chain for all tests: its text opens each preimage, so both sides of a comparison must use
// the same one.
const ChainSpec chain{"velmora"};

Decimal dec(const char* s) { return Decimal::parse(s); }

// The fields a conversion must carry over besides the preimage.
template <class Pending, class Confirmed>
void expectFaithfulCopy(const Pending& p, const Confirmed& c) {
    // Equal preimages are what lets the confirmed copy keep the hash and signature of the pending
    // record without computing them again.
    EXPECT_EQ(c.bytes(chain), p.bytes(chain));
    EXPECT_EQ(c.payload(), p.payload());
    EXPECT_EQ(c.getHash(), p.getHash());
    EXPECT_EQ(c.getSignature(), p.getSignature());
    EXPECT_EQ(c.getPublicKey(), p.getPublicKey());
    EXPECT_EQ(c.getNonce(), p.getNonce());
    EXPECT_EQ(c.getTimestamp(), p.getTimestamp());
    EXPECT_EQ(c.getFee(), p.getFee());
    EXPECT_EQ(c.getSenderAddress(), p.getSenderAddress());
    EXPECT_EQ(c.kind(), p.kind());
    // Id 0 marks a record that is not stored yet. The pending id belongs to another record, so
    // carrying it over would give the copy a false identity.
    EXPECT_EQ(c.getId(), 0);
    EXPECT_EQ(c.getBlock(), nullptr);
}

// Takes the record by value and returns it, so a const record can be built in one expression
// although nonce and id have setters only.
template <class T>
T withNonce(T tx, int64_t nonce) {
    tx.setNonce(nonce);
    tx.setId(42);  // a stored pending record; the copy must still be unsaved
    return tx;
}

TEST(UnconfirmedTransactionTest, EveryKindHashesLikeItsConfirmedTwin) {
    // The hash and signature are placeholder texts, since the conversion is expected to copy them
    // and not to check them. Each kind gets its own texts and nonce, so a mixed-up field would
    // show.
    const auto transfer =
        withNonce(UnconfirmedTransferTx(1700, dec("0.01"), "0xaa", "h1", "s1", "pk", dec("1.5"), "0xbb", "hi"), 3);
    const TransferTx t = TxUtil::of(transfer);
    expectFaithfulCopy(transfer, t);
    EXPECT_EQ(t.getAmount(), transfer.getAmount());
    EXPECT_EQ(t.getRecipientAddress(), transfer.getRecipientAddress());
    EXPECT_EQ(t.getData(), transfer.getData());

    // The recipient and data are left out here. They must arrive as nullopt and not as empty
    // texts, a difference that the preimage comparison cannot reveal.
    const auto bare = withNonce(UnconfirmedTransferTx(1700, dec("0.01"), "0xaa", "h", "s", "pk", dec("2")), 1);
    const TransferTx b = TxUtil::of(bare);
    expectFaithfulCopy(bare, b);
    EXPECT_EQ(b.getRecipientAddress(), std::nullopt);
    EXPECT_EQ(b.getData(), std::nullopt);
    // Only the scaled 8-byte amount is left when both texts are absent.
    EXPECT_EQ(bare.payload().size(), 8u);

    const auto promoter = withNonce(
        UnconfirmedPromoterTx(1700, dec("0.01"), "0xaa", "h2", "s2", "pk", "02" + std::string(64, 'c'), dec("1000")),
        4);
    // Key and amount are compared one by one, because equal payload bytes do not show which getter
    // returns which value.
    const PromoterTx p = TxUtil::of(promoter);
    expectFaithfulCopy(promoter, p);
    EXPECT_EQ(p.getPromoterKey(), promoter.getPromoterKey());
    EXPECT_EQ(p.getAmount(), promoter.getAmount());

    const auto exit = withNonce(UnconfirmedExitPromoterTx(1700, dec("0.01"), "0xaa", "h3", "s3", "pk", "02dd"), 5);
    const ExitPromoterTx e = TxUtil::of(exit);
    expectFaithfulCopy(exit, e);
    EXPECT_EQ(e.getPromoterKey(), "02dd");

    // Slot 1234 and stage 3 differ in length, so swapping them would change the digits in the
    // payload: "12343" would become "31234".
    const auto slashing = withNonce(
        UnconfirmedSlashingTx(1700, Decimal(), "0xaa", "h4", "s4", "pk", "02ee", 1234, 3, "ha", "sa", "hb", "sb"), 6);
    const SlashingTx s = TxUtil::of(slashing);
    expectFaithfulCopy(slashing, s);
    EXPECT_EQ(s.getSlot(), 1234);
    EXPECT_EQ(s.getStageId(), 3);
    EXPECT_EQ(s.getHashA(), "ha");
    EXPECT_EQ(s.getSignatureB(), "sb");
    // The parts are joined without separators: key "02ee", slot "1234", stage "3", then each hash
    // followed by its signature.
    const std::string text = "02ee12343hasahbsb";
    EXPECT_EQ(slashing.payload(), Bytes(text.begin(), text.end()));

    // Cap, amount and recipient are optional. The first two are given different values and the
    // recipient is absent, so a swapped or defaulted field would be noticed.
    const auto token = withNonce(UnconfirmedTokenTx(1700, dec("0.01"), "0xaa", "h5", "s5", "pk", 0, "", "ABC", "Abc", 2,
                                                    BigInt(1000), BigInt(10), std::nullopt),
                                 7);
    const TokenTx k = TxUtil::of(token);
    expectFaithfulCopy(token, k);
    EXPECT_EQ(k.getCap(), std::optional<BigInt>(1000));
    EXPECT_EQ(k.getAmount(), std::optional<BigInt>(10));
    EXPECT_EQ(k.getRecipient(), std::nullopt);
    EXPECT_EQ(k.getSymbol(), "ABC");
    EXPECT_EQ(k.getDecimals(), 2);
}

TEST(UnconfirmedTransactionTest, ConstructorDefaults) {
    const UnconfirmedTransferTx transfer(1, Decimal(), "a", "h", "s", "pk");
    // A new record has nonce 0 until the caller sets one, and an omitted amount is zero rather
    // than absent.
    EXPECT_EQ(transfer.getNonce(), 0);
    EXPECT_TRUE(transfer.getAmount().isZero());
    EXPECT_EQ(transfer.getRecipientAddress(), std::nullopt);
    EXPECT_EQ(transfer.getData(), std::nullopt);
    // An empty data text and absent data hash alike.
    const UnconfirmedTransferTx emptyData(1, Decimal(), "a", "h", "s", "pk", Decimal(), std::nullopt, std::string());
    EXPECT_EQ(transfer.bytes(chain), emptyData.bytes(chain));

    const UnconfirmedTokenTx token(1, Decimal(), "a", "h", "s", "pk", 1);
    EXPECT_EQ(token.getTokenId(), "");
    EXPECT_EQ(token.getDecimals(), 0);
    EXPECT_EQ(token.getCap(), std::nullopt);
    // Omitted token fields still take up space in the payload; the texts come back empty, while
    // the cap is absent and not zero.
    EXPECT_EQ(token.payload().size(), 29u);

    const UnconfirmedPromoterTx promoter(1, Decimal(), "a", "h", "s", "pk", "key");
    EXPECT_TRUE(promoter.getAmount().isZero());
}

TEST(UnconfirmedTransactionTest, NodeBuiltRecordIsHashedAfterTheNonceThenSigned) {
    const Bytes privateKey(32, 0x22);
    const ECKey key(privateKey);
    // Hash and signature stay empty at first: the hash depends on the nonce, which is set later,
    // and the signature depends on the hash.
    UnconfirmedTransferTx tx(1800000000000, dec("0.01"), key.getAddress(), "", "",
                             ByteUtils::toHexString(key.getPublic()), dec("1"), "0xbb");
    const std::string hashBeforeNonce = HashUtils::doubleSha256Hex(tx.bytes(chain));
    // The nonce has to come before the hash. A hash taken earlier covers nonce 0 and no longer
    // matches, which the inequality below proves.
    tx.setNonce(9);
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
    EXPECT_NE(tx.getHash(), hashBeforeNonce);
    // Signs the 32 decoded bytes of the hash. Another setter call on a covered field after this
    // point would leave both the hash and the signature outdated.
    tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), privateKey));

    // The confirmed copy keeps a hash and signature that check against its own preimage.
    const TransferTx confirmed = TxUtil::of(tx);
    // Recomputed from the confirmed record, so this holds only if the conversion kept each covered
    // field, the nonce included.
    EXPECT_EQ(HashUtils::doubleSha256Hex(confirmed.bytes(chain)), confirmed.getHash());
    EXPECT_TRUE(SignatureUtils::verify(ByteUtils::fromHexString(confirmed.getHash()), confirmed.getSignature(),
                                       ByteUtils::fromHexString(confirmed.getPublicKey())));
}

TEST(UnconfirmedTransactionTest, EqualityIsByKindAndStoredId) {
    UnconfirmedExitPromoterTx a(1, Decimal(), "a", "h", "s", "pk", "k");
    UnconfirmedExitPromoterTx b(1, Decimal(), "a", "h", "s", "pk", "k");
    // The two records have the same content, but without stored ids they count as different. Ids 3
    // and 4 still differ; only the same id on the same kind makes them equal.
    EXPECT_FALSE(a.equals(b));
    a.setId(3);
    b.setId(4);
    EXPECT_FALSE(a.equals(b));
    b.setId(3);
    EXPECT_TRUE(a.equals(b));
    // It has the same id and the same constructor texts as the exit records, so only the kind can
    // tell them apart.
    UnconfirmedPromoterTx c(1, Decimal(), "a", "h", "s", "pk", "k");
    c.setId(3);
    EXPECT_FALSE(a.equals(c));
}

}  // namespace
}  // namespace velmora
