/*
 * Checks the conversions in MessageUtil between ledger records, network messages and API request
 * bodies. The usual path turns a record into a message, turns that back into a record and compares
 * the two field by field with the expectSame helpers, which do not rely on the converters. The
 * helpers also pin what a message does not carry: a rebuilt record has id 0, no owning block and
 * cleared promoter flags. Request bodies go one way, into pending transactions, and a required
 * field left empty must throw.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "support/LedgerSamples.h"
#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {
namespace {

// The number of decimals in the text is kept as the scale, so dec("0.010") has scale 3.
Decimal dec(const char* text) { return Decimal::parse(text); }

// Field-by-field comparison of records, independent of the conversions under test. Decimals compare with
// their scale.
template <class A>
void expectSameHead(const A& a, const A& b) {
    EXPECT_EQ(a.getTimestamp(), b.getTimestamp());
    EXPECT_EQ(a.getFee(), b.getFee());
    // A fee sent as 0.010 and returned as 0.01 fails here even if the two count as equal in value.
    EXPECT_EQ(a.getFee().scale(), b.getFee().scale());
    EXPECT_EQ(a.getSenderAddress(), b.getSenderAddress());
    EXPECT_EQ(a.getHash(), b.getHash());
    EXPECT_EQ(a.getSignature(), b.getSignature());
    EXPECT_EQ(a.getPublicKey(), b.getPublicKey());
    EXPECT_EQ(a.getNonce(), b.getNonce());
    // Just the rebuilt record `b` is checked; the original may have an id of its own.
    EXPECT_EQ(b.getId(), 0);
}
// Picks the comparison at compile time by asking which getters the type has, so confirmed and
// pending forms of a kind share one branch. The order of the branches matters: transfers and token
// transactions also have getAmount(), so that test must come after getData() and getOp(), or they
// would be compared as promoter transactions.
template <class T>
void expectSameKindFields(const T& a, const T& b) {
    if constexpr (requires { a.getData(); }) {
        EXPECT_EQ(a.getAmount(), b.getAmount());
        EXPECT_EQ(a.getRecipientAddress(), b.getRecipientAddress());
        EXPECT_EQ(a.getData(), b.getData());
    } else if constexpr (requires { a.getReward(); }) {
        EXPECT_EQ(a.getReward(), b.getReward());
        EXPECT_EQ(a.getRecipientAddress(), b.getRecipientAddress());
    } else if constexpr (requires { a.getOffenderPublicKey(); }) {
        // Both hash and signature pairs are compared separately, so a conversion that swapped A
        // and B would be caught.
        EXPECT_EQ(a.getOffenderPublicKey(), b.getOffenderPublicKey());
        EXPECT_EQ(a.getSlot(), b.getSlot());
        EXPECT_EQ(a.getStageId(), b.getStageId());
        EXPECT_EQ(a.getHashA(), b.getHashA());
        EXPECT_EQ(a.getSignatureA(), b.getSignatureA());
        EXPECT_EQ(a.getHashB(), b.getHashB());
        EXPECT_EQ(a.getSignatureB(), b.getSignatureB());
    } else if constexpr (requires { a.getOp(); }) {
        EXPECT_EQ(a.getOp(), b.getOp());
        EXPECT_EQ(a.getTokenId(), b.getTokenId());
        EXPECT_EQ(a.getSymbol(), b.getSymbol());
        EXPECT_EQ(a.getName(), b.getName());
        EXPECT_EQ(a.getDecimals(), b.getDecimals());
        // Comparing optionals also tells an absent value from a present zero.
        EXPECT_EQ(a.getCap(), b.getCap());
        EXPECT_EQ(a.getAmount(), b.getAmount());
        EXPECT_EQ(a.getRecipient(), b.getRecipient());
    } else if constexpr (requires { a.getAmount(); }) {
        EXPECT_EQ(a.getPromoterKey(), b.getPromoterKey());
        EXPECT_EQ(a.getAmount(), b.getAmount());
    } else {
        // What is left is the exit form, which has a promoter key and no amount.
        EXPECT_EQ(a.getPromoterKey(), b.getPromoterKey());
    }
}
// Here `a` is the original and `b` the rebuilt record; the two are not interchangeable, because
// the id and block checks apply to `b`.
template <class T>
void expectSameTx(const T& a, const T& b) {
    expectSameHead(a, b);
    expectSameKindFields(a, b);
    // Types without getBlock() skip this check. For the others the block must be null, since a
    // converted transaction is not attached to one.
    if constexpr (requires { b.getBlock(); }) {
        EXPECT_EQ(b.getBlock(), nullptr);
    }
}
// Pairs entries by index, so a changed order is a failure. The fatal size check comes first and
// leaves this helper before a shorter list could be indexed past its end; the caller still carries
// on.
template <class List>
void expectSameTxList(const List& a, const List& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) expectSameTx(*a[i], *b[i]);
}

// Takes the base class so that main and genesis blocks can share it.
void expectSameHeader(const Block& a, const Block& b) {
    EXPECT_EQ(a.getTimestamp(), b.getTimestamp());
    EXPECT_EQ(a.getHeight(), b.getHeight());
    EXPECT_EQ(a.getPreviousHash(), b.getPreviousHash());
    EXPECT_EQ(a.getHash(), b.getHash());
    EXPECT_EQ(a.getSignature(), b.getSignature());
    EXPECT_EQ(a.getPublicKey(), b.getPublicKey());
    EXPECT_EQ(b.getId(), 0);
}

// The argument order is original first, rebuilt second, as in the helpers above.
void expectSameBlock(const MainBlock& a, const MainBlock& b) {
    expectSameHeader(a, b);
    EXPECT_EQ(a.getTransactionMerkleHash(), b.getTransactionMerkleHash());
    EXPECT_EQ(a.getStateMerkleHash(), b.getStateMerkleHash());
    EXPECT_EQ(a.getReceiptMerkleHash(), b.getReceiptMerkleHash());
    expectSameTxList(a.getRewardTxList(), b.getRewardTxList());
    expectSameTxList(a.getPromoterTxList(), b.getPromoterTxList());
    expectSameTxList(a.getExitPromoterTxList(), b.getExitPromoterTxList());
    expectSameTxList(a.getTransferTxList(), b.getTransferTxList());
    expectSameTxList(a.getSlashingTxList(), b.getSlashingTxList());
    expectSameTxList(a.getTokenTxList(), b.getTokenTxList());

    // A fatal failure here ends the block comparison, which protects the indexing in the loop.
    ASSERT_EQ(a.getPromoterStateList().size(), b.getPromoterStateList().size());
    for (std::size_t i = 0; i < a.getPromoterStateList().size(); ++i) {
        const auto& x = *a.getPromoterStateList()[i];
        const auto& y = *b.getPromoterStateList()[i];
        EXPECT_EQ(x.getAddress(), y.getAddress());
        EXPECT_EQ(x.getHash(), y.getHash());
        EXPECT_EQ(x.getWalletAddress(), y.getWalletAddress());
        EXPECT_EQ(x.getCreateDate(), y.getCreateDate());
        // These are checked against fixed defaults and not against `x`, because flags set on the
        // original are not carried over.
        EXPECT_FALSE(y.getBanned());
        EXPECT_FALSE(y.getExited());
        EXPECT_FALSE(y.getSlashedOffenses().has_value());
    }
    ASSERT_EQ(a.getAccountStateList().size(), b.getAccountStateList().size());
    for (std::size_t i = 0; i < a.getAccountStateList().size(); ++i) {
        const auto& x = *a.getAccountStateList()[i];
        const auto& y = *b.getAccountStateList()[i];
        EXPECT_EQ(x.getAddress(), y.getAddress());
        EXPECT_EQ(x.getHash(), y.getHash());
        EXPECT_EQ(x.getBalance(), y.getBalance());
        EXPECT_EQ(x.getNonce(), y.getNonce());
    }
    ASSERT_EQ(a.getReceipts().size(), b.getReceipts().size());
    for (std::size_t i = 0; i < a.getReceipts().size(); ++i) {
        EXPECT_EQ(a.getReceipts()[i]->getTransactionHash(), b.getReceipts()[i]->getTransactionHash());
        EXPECT_EQ(a.getReceipts()[i]->getResult(), b.getReceipts()[i]->getResult());
        EXPECT_EQ(a.getReceipts()[i]->getHash(), b.getReceipts()[i]->getHash());
        // The rebuilt receipt, like the transactions, has no link to a block.
        EXPECT_EQ(b.getReceipts()[i]->getBlock(), nullptr);
    }
    ASSERT_EQ(a.getTokenStateList().size(), b.getTokenStateList().size());
    for (std::size_t i = 0; i < a.getTokenStateList().size(); ++i) {
        // The list mixes token definitions and token holdings, so entries are first seen through
        // their common base.
        const State& x = *a.getTokenStateList()[i];
        const State& y = *b.getTokenStateList()[i];
        // Must be fatal: the reference casts below throw std::bad_cast if `y` is of a different
        // class from `x`.
        ASSERT_EQ(x.kind(), y.kind());
        EXPECT_EQ(x.getAddress(), y.getAddress());
        EXPECT_EQ(x.getHash(), y.getHash());
        // The pointer form of the cast gives null for a holding, which selects the other branch.
        if (const auto* t = dynamic_cast<const TokenState*>(&x)) {
            const auto& u = dynamic_cast<const TokenState&>(y);
            EXPECT_EQ(t->getTokenId(), u.getTokenId());
            EXPECT_EQ(t->getSymbol(), u.getSymbol());
            EXPECT_EQ(t->getName(), u.getName());
            EXPECT_EQ(t->getDecimals(), u.getDecimals());
            EXPECT_EQ(t->getCap(), u.getCap());
            EXPECT_EQ(t->getTotalSupply(), u.getTotalSupply());
            EXPECT_EQ(t->getIssuer(), u.getIssuer());
        } else {
            const auto& t2 = dynamic_cast<const TokenBalanceState&>(x);
            const auto& u = dynamic_cast<const TokenBalanceState&>(y);
            EXPECT_EQ(t2.getTokenId(), u.getTokenId());
            EXPECT_EQ(t2.getHolder(), u.getHolder());
            EXPECT_EQ(t2.getBalance(), u.getBalance());
        }
    }
    // Fixed values again: whatever the original holds, the rebuilt block reports no transaction
    // count and epoch 0.
    EXPECT_EQ(b.getTransactionsCount(), 0);
    EXPECT_EQ(b.getEpochIndex(), std::optional<int64_t>(0));
}

// ---- blocks, states, receipts ----

TEST(MessageUtilBlocks, MainBlockRoundTripCarriesEveryList) {
    const auto block = test::fullMainBlock(12);
    const MainBlockMessage message = MessageUtil::ofBlock(*block);
    EXPECT_EQ(message.getTransferTransactions().size(), 2u);
    // Kind 1 marks a holding and kind 0 a definition, and the two keep their order from the block.
    EXPECT_EQ(message.getTokenStateMessages()[0].getKind(), 1);
    EXPECT_EQ(message.getTokenStateMessages()[1].getKind(), 0);
    expectSameBlock(*block, *MessageUtil::ofMessage(message));

    // And through the wire.
    ByteBuffer buf;
    // The message is written to one buffer, and the released bytes feed a second one for reading.
    // This separates faults in the wire format from faults in the record conversion, which was
    // checked just above.
    message.write(buf);
    ByteBuffer in(buf.release());
    MainBlockMessage received;
    received.read(in);
    // Messages are compared before records, so a lost field shows up even if the conversion to a
    // record ignores it.
    EXPECT_EQ(received, message);
    expectSameBlock(*block, *MessageUtil::ofMessage(received));
}

TEST(MessageUtilBlocks, ShapesArePreserved) {
    // Each text argument differs from the others, so a mix-up between header fields or Merkle
    // hashes would show.
    const MainBlock empty(1, 2, "p", "h", "s", "k", "tx", "st", "rc");
    const auto message = MessageUtil::ofBlock(empty);
    EXPECT_TRUE(message.getAllTransactions().empty());
    EXPECT_TRUE(message.getAllStates().empty());
    EXPECT_TRUE(message.getReceipts().empty());
    expectSameBlock(empty, *MessageUtil::ofMessage(message));

    // Clearing the states alone shows that empty state lists do not disturb the transactions and
    // receipts, which are still there.
    auto noStates = test::fullMainBlock(3);
    noStates->setPromoterStateList({});
    noStates->setAccountStateList({});
    noStates->setTokenStateList({});
    const auto back = MessageUtil::ofMessage(MessageUtil::ofBlock(*noStates));
    EXPECT_TRUE(back->getAccountStateList().empty());
    EXPECT_EQ(back->getReceipts().size(), 2u);
    expectSameBlock(*noStates, *back);
}

// Vector equality makes the order of the promoter keys count, not just which keys are present.
TEST(MessageUtilBlocks, GenesisBlockKeepsItsKeyOrder) {
    const auto genesis = test::sampleGenesisBlock(17001, 2);
    const auto message = MessageUtil::ofBlock(*genesis);
    EXPECT_EQ(message.getPromoters(), genesis->getActivePromoters());
    const auto back = MessageUtil::ofMessage(message);
    expectSameHeader(*genesis, *back);
    EXPECT_EQ(back->getEpochIndex(), 2);
    EXPECT_EQ(back->getActiveAnchorCount(), 2);
    EXPECT_EQ(back->getActivePromoters(), genesis->getActivePromoters());
    EXPECT_EQ(back->getPromotersCount(), 3);

    // An empty key list must survive as empty and give a count of 0. The signature and public key
    // are empty as well.
    const GenesisBlock none(1, 2, "p", "h", "", "", 1, {}, 0);
    const auto emptyBack = MessageUtil::ofMessage(MessageUtil::ofBlock(none));
    EXPECT_TRUE(emptyBack->getActivePromoters().empty());
    EXPECT_EQ(emptyBack->getPromotersCount(), 0);
}

// A holding's address is cut after its "tokbal:" prefix and then at the first remaining colon.
// "tokbal:a:b:c" thus gives token "a" and holder "b:c". Without a second colon the holder is
// empty, and the rebuilt address becomes "tokbal:tok1:" with a colon the input lacked. Text with
// no prefix is split as it stands and gains one in the record.
TEST(MessageUtilStates, TokenStateAddressesAreSplitAtTheFirstColon) {
    const struct {
        // Zero means a definition; the rows with 1, 2 and -3 show that other values are read as a
        // holding.
        int8_t kind;
        const char* address;
        const char* tokenId;
        const char* holder;  // null for a definition
        // The address the rebuilt record reports, which is not always the one the message carried.
        const char* recordAddress;
    } cases[] = {
        {1, "tokbal:tok1:0xholder", "tok1", "0xholder", "tokbal:tok1:0xholder"},
        {1, "tokbal:tok1", "tok1", "", "tokbal:tok1:"},
        {1, "tokbal:a:b:c", "a", "b:c", "tokbal:a:b:c"},
        {2, "tokbal:x:y", "x", "y", "tokbal:x:y"},
        {-3, "x:y", "x", "y", "tokbal:x:y"},
        {0, "token:tok1", "tok1", nullptr, "token:tok1"},
        {0, "plain", "plain", nullptr, "token:plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Every row gets the same definition fields and balance, so the kind alone decides which
        // of them are used. A holding takes 77 as its balance, and a definition takes cap 10 and
        // supply 4.
        TokenStateMessage message(c.address, "carried-hash", c.kind, "S", "N", 2, BigInt(10), BigInt(4), "0xi",
                                  BigInt(77));
        const auto state = MessageUtil::ofMessage(message);
        EXPECT_EQ(state->getAddress(), c.recordAddress);
        // The hash is taken over as it stands, even where the address was rewritten.
        EXPECT_EQ(state->getHash(), "carried-hash");
        if (c.holder) {
            // A record of the wrong class makes this cast throw and fails the test.
            const auto& holding = dynamic_cast<const TokenBalanceState&>(*state);
            EXPECT_EQ(holding.getTokenId(), c.tokenId);
            EXPECT_EQ(holding.getHolder(), c.holder);
            EXPECT_EQ(holding.getBalance(), 77);
        } else {
            const auto& token = dynamic_cast<const TokenState&>(*state);
            EXPECT_EQ(token.getTokenId(), c.tokenId);
            EXPECT_EQ(token.getSymbol(), "S");
            EXPECT_EQ(token.getCap(), 10);
            EXPECT_EQ(token.getTotalSupply(), 4);
        }
    }
}

// Both kinds share one message type. Fields that do not belong to the kind are filled with empty
// text or zero, so whole messages can be compared.
TEST(MessageUtilStates, TokenStatesToMessages) {
    const TokenBalanceState holding("tok", "0xh", BigInt(5), "hb");
    const auto h = MessageUtil::ofTokenState(holding);
    EXPECT_EQ(h, TokenStateMessage("tokbal:tok:0xh", "hb", 1, "", "", 0, 0, 0, "", BigInt(5)));

    const TokenState token("tok", "TOK", "Token", 18, BigInt(100), BigInt(5), "0xi", "ht");
    EXPECT_EQ(MessageUtil::ofTokenState(token),
              TokenStateMessage("token:tok", "ht", 0, "TOK", "Token", 18, BigInt(100), BigInt(5), "0xi", 0));

    // An account state is a State too, so this call compiles and must be refused at run time with
    // a message naming the class.
    const AccountState account("0xa", dec("1"), 0, "h");
    try {
        MessageUtil::ofTokenState(account);
        ADD_FAILURE() << "an account state converted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Not a token state: AccountState");
    }
}

// Each hash here is deliberately unrelated to its record's content. If a conversion recomputed it,
// the text would change.
TEST(MessageUtilStates, CarriedValuesAreNeverRecomputed) {
    PromoterState promoter("03key", "0xw", 5, "not-the-hash");
    // Both flags are set before converting, so reading false afterwards shows that the message
    // leaves them out.
    promoter.setExited(true);
    promoter.setBanned(true);
    const auto back = MessageUtil::ofMessage(MessageUtil::ofState(promoter));
    EXPECT_FALSE(back->getExited());
    EXPECT_FALSE(back->getBanned());
    EXPECT_EQ(back->getHash(), "not-the-hash");

    const AccountState account("0xa", dec("5.00"), 3, "wrong");
    const auto accountBack = MessageUtil::ofMessage(MessageUtil::ofState(account));
    // The balance keeps its trailing zeros: 5.00 returns with scale 2, not 0.
    EXPECT_EQ(accountBack->getBalance().scale(), 2);
    EXPECT_EQ(accountBack->getHash(), "wrong");

    const Receipt receipt("txh", std::string(512, '0'), "mismatch");
    const auto receiptBack = MessageUtil::ofMessage(MessageUtil::ofReceipt(receipt));
    EXPECT_EQ(receiptBack->getHash(), "mismatch");
    EXPECT_EQ(receiptBack->getResult(), receipt.getResult());
}

// ---- transactions ----

TEST(MessageUtilTransactions, ConfirmedRecordsRoundTrip) {
    const auto block = test::fullMainBlock(5);
    for (const auto& tx : block->getTransferTxList()) {
        // Works on a copy so the block's own transaction keeps its nonce. The value 21 is set
        // explicitly so that a nonce falling back to a default would be noticed.
        auto copy = *tx;
        copy.setNonce(21);
        const auto message = MessageUtil::ofTx(copy);
        EXPECT_EQ(message.getNonce(), 21);
        expectSameTx(copy, *MessageUtil::ofMessage(message));
    }
    // Indexing entry 0 in these lists relies on the sample block having at least one transaction
    // of each kind.
    expectSameTx(*block->getRewardTxList()[0],
                 *MessageUtil::ofMessage(MessageUtil::ofTx(*block->getRewardTxList()[0])));
    expectSameTx(*block->getPromoterTxList()[0],
                 *MessageUtil::ofMessage(MessageUtil::ofTx(*block->getPromoterTxList()[0])));
    expectSameTx(*block->getExitPromoterTxList()[0],
                 *MessageUtil::ofMessage(MessageUtil::ofTx(*block->getExitPromoterTxList()[0])));
    expectSameTx(*block->getSlashingTxList()[0],
                 *MessageUtil::ofMessage(MessageUtil::ofTx(*block->getSlashingTxList()[0])));
    for (const auto& tx : block->getTokenTxList()) expectSameTx(*tx, *MessageUtil::ofMessage(MessageUtil::ofTx(*tx)));
}

// The second template argument names the message class expected for the pending record. It has to
// be given by the caller, while the record type is also known from the argument.
template <class Pending, class MessageT>
void expectPendingRoundTrip(const Pending& tx) {
    // ofUTx() hands back a base pointer, having chosen the concrete message from the record it was
    // given.
    const std::shared_ptr<Message> message = MessageUtil::ofUTx(tx);
    // The cast checks that choice. It gives null for a different class, and the fatal assertion
    // after it stops the helper before the pointer is used.
    const auto* typed = dynamic_cast<const MessageT*>(message.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getNonce(), tx.getNonce());
    // ofUnMessage() rebuilds the pending form; ofMessage(), used for confirmed records, is the
    // other way back.
    expectSameTx(tx, *MessageUtil::ofUnMessage(*typed));
}

TEST(MessageUtilTransactions, PendingRecordsRoundTripWithTheirNonce) {
    // Recipient and data are absent here and present in the next case. Absent must not come back
    // as empty text, because the optionals are compared as they are.
    UnconfirmedTransferTx transfer(1, dec("0.010"), "0xs", "h", "sig", "pk", dec("1.5"), std::nullopt, std::nullopt);
    transfer.setNonce(7);
    expectPendingRoundTrip<UnconfirmedTransferTx, TransferTransactionMessage>(transfer);
    UnconfirmedTransferTx withText(1, dec("0.01"), "0xs", "h", "sig", "pk", dec("1.5"), std::string("0xr"),
                                   std::string("memo"));
    withText.setNonce(8);
    expectPendingRoundTrip<UnconfirmedTransferTx, TransferTransactionMessage>(withText);

    UnconfirmedPromoterTx promoter(2, dec("0.01"), "0xs", "h", "sig", "pk", "03key", dec("1000.00"));
    // Nonces are set after construction, as the constructors used here take none, and they differ
    // from case to case.
    promoter.setNonce(1);
    expectPendingRoundTrip<UnconfirmedPromoterTx, PromoterTransactionMessage>(promoter);
    UnconfirmedExitPromoterTx exit(3, dec("0.01"), "0xs", "h", "sig", "pk", "03key");
    exit.setNonce(2);
    expectPendingRoundTrip<UnconfirmedExitPromoterTx, ExitPromoterTransactionMessage>(exit);
    UnconfirmedSlashingTx slashing(4, dec("0"), "0xs", "h", "sig", "pk", "03off", 99, 3, "ha", "sa", "hb", "sb");
    slashing.setNonce(3);
    expectPendingRoundTrip<UnconfirmedSlashingTx, SlashingTransactionMessage>(slashing);
    // BigInt(0) is a present zero and must stay distinct from the std::nullopt that follows it.
    UnconfirmedTokenTx token(5, dec("0.05"), "0xs", "h", "sig", "pk", 3, "tok", "", "", 0, BigInt(0), std::nullopt,
                             std::string("0xr"));
    token.setNonce(4);
    expectPendingRoundTrip<UnconfirmedTokenTx, TokenTransactionMessage>(token);
}

// A pending type for the test below that belongs to none of the classes converted above. It
// reports REWARD as its kind and adds nothing to the payload.
class UnknownPendingTx final : public UnconfirmedTransaction {
public:
    TransactionKind kind() const override { return TransactionKind::REWARD; }
    void appendPayload(Bytes&) const override {}
};

TEST(MessageUtilTransactions, UnknownPendingKindIsRefused) {
    // Written out with try and catch because EXPECT_THROW would check the exception type but not
    // its text.
    try {
        MessageUtil::ofUTx(UnknownPendingTx());
        ADD_FAILURE() << "converted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Wrong type");
    }
}

// ---- request bodies ----

TEST(MessageUtilRequests, TransferRequest) {
    // The inner braces fill the fields shared by the request types, ending with nonce 7; the
    // transfer's own amount, recipient and data follow.
    TransferTxRequest r{{1, dec("0.010"), "0xs", "h", "sig", "pk", 7}, dec("2"), std::nullopt, std::nullopt};
    const auto tx = MessageUtil::ofRequest(r);
    // The fee's trailing zero survives this path too: 0.010 has scale 3.
    EXPECT_EQ(tx->getFee().scale(), 3);
    EXPECT_EQ(tx->getSignature(), "sig");
    EXPECT_EQ(tx->getPublicKey(), "pk");
    EXPECT_EQ(tx->getNonce(), 7);
    // Optional request fields that were not sent stay absent in the transaction.
    EXPECT_FALSE(tx->getRecipientAddress().has_value());
    EXPECT_FALSE(tx->getData().has_value());
    EXPECT_EQ(tx->getId(), 0);

    // The nonce is required. Reading the emptied optional throws, so no transaction is made with
    // an invented nonce.
    r.nonce.reset();
    EXPECT_THROW(MessageUtil::ofRequest(r), std::bad_optional_access);
}

// The key sent in the request becomes the promoter key of the transaction with its letter case
// unchanged, as "03AbC" shows.
TEST(MessageUtilRequests, PromoterAndExitRequestsMapTheValidatorKey) {
    const PromoterTxRequest promoter{{1, dec("0.01"), "0xs", "h", "sig", "pk", 2}, "03AbC", dec("1000")};
    const auto p = MessageUtil::ofUnRequest(promoter);
    EXPECT_EQ(p->getPromoterKey(), "03AbC");
    EXPECT_EQ(p->getAmount(), dec("1000"));
    EXPECT_EQ(p->getNonce(), 2);

    const ExitPromoterTxRequest exit{{1, dec("0.01"), "0xs", "h", "sig", "pk", 3}, "03key"};
    EXPECT_EQ(MessageUtil::ofUnRequest(exit)->getPromoterKey(), "03key");
    // A modified copy is used because `exit` is const; without its key the request cannot be
    // converted.
    ExitPromoterTxRequest noKey = exit;
    noKey.validatorKey.reset();
    EXPECT_THROW(MessageUtil::ofUnRequest(noKey), std::bad_optional_access);
}

TEST(MessageUtilRequests, TokenRequestDefaults) {
    // Fields are assigned by name so that the token details can be left unset; the shared fields
    // and `op` are the ones given.
    TokenTxRequest r;
    r.timestamp = 1;
    r.fee = dec("0.01");
    r.senderAddress = "0xs";
    r.hash = "h";
    r.senderSignature = "sig";
    r.senderPublicKey = "pk";
    r.nonce = 4;
    r.op = 2;
    const auto tx = MessageUtil::ofUnRequest(r);
    EXPECT_EQ(tx->getOp(), 2);
    // Missing token id, symbol and name become empty text and missing decimals become 0, whereas
    // cap, amount and recipient stay absent.
    EXPECT_EQ(tx->getTokenId(), "");
    EXPECT_EQ(tx->getSymbol(), "");
    EXPECT_EQ(tx->getName(), "");
    EXPECT_EQ(tx->getDecimals(), 0);
    EXPECT_FALSE(tx->getCap().has_value());
    EXPECT_FALSE(tx->getAmount().has_value());
    EXPECT_FALSE(tx->getRecipient().has_value());
    EXPECT_EQ(tx->getNonce(), 4);

    r.symbol = "";
    // A cap sent as zero must arrive as a present zero, unlike the cap left out above.
    r.cap = BigInt(0);
    const auto present = MessageUtil::ofUnRequest(r);
    EXPECT_EQ(present->getCap(), std::optional<BigInt>(0));

    // The operation has no default, so leaving it out throws instead of falling back to some
    // operation number.
    r.op.reset();
    EXPECT_THROW(MessageUtil::ofUnRequest(r), std::bad_optional_access);
}

}  // namespace
}  // namespace velmora
