/*
 * Runs lists of transactions against stored accounts and checks the receipts, the balances and the
 * errors that come out. A typical test writes accounts with store, hands transactions to process
 * with a producer wallet and a height, then reads the changed states from pool. process leaves the
 * stored accounts as they were, so one nonce can be run repeatedly in a test, and a later run
 * replaces the working states of the earlier one. The last tests turn to txManager instead, which
 * builds a signed reward and commits a transaction to the database.
 */
#include <gtest/gtest.h>

#include "service/transaction/TxWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/repo/AccountStateRepo.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/TokenOp.h"

namespace velmora {
namespace {

// The letters in these addresses are lower case, and balances are looked up by this spelling even
// when a transaction spells the address in upper case.
const std::string kProducer = "0x1111111111111111111111111111111111111111";
const std::string kAlice = "0xaaaa000000000000000000000000000000000001";
const std::string kBob = "0xbbbb000000000000000000000000000000000002";
const std::string kCarol = "0xcccc000000000000000000000000000000000003";

class ExecutionTest : public test::TxWorld {
protected:
    // Builds a transfer whose hash comes from seq, so that each call gives a distinct hash by
    // which a receipt can be recognised. The nonce is no constructor argument and has to be set
    // afterwards; it decides both the place in the execution order and whether the transfer
    // applies.
    std::shared_ptr<TransferTx> transfer(const std::string& from, int64_t nonce, const std::string& amount,
                                         const std::string& fee = "0.01", std::optional<std::string> to = kCarol,
                                         std::optional<std::string> data = std::nullopt) {
        auto tx = std::make_shared<TransferTx>(1000, Decimal::parse(fee), from, "tx" + std::to_string(++seq), "sig",
                                               "pk", Decimal::parse(amount), std::move(to), std::move(data));
        tx->setNonce(nonce);
        return tx;
    }
    // A reward is sent by the treasury with a zero fee. No nonce is set, since rewards run ahead
    // of the other transactions.
    std::shared_ptr<RewardTx> reward(const std::string& amount, const std::string& to = kProducer) {
        return std::make_shared<RewardTx>(1000, Decimal(), treasury(), "reward" + std::to_string(++seq), "sig", "pk",
                                          Decimal::parse(amount), to);
    }
    // Reduces receipts to their hashes in receipt order, which is the order in which the
    // transactions ran.
    std::vector<std::string> hashesOf(const std::vector<VelmoraTxManager::ReceiptPtr>& receipts) {
        std::vector<std::string> out;
        for (const auto& r : receipts) out.push_back(r->getTransactionHash());
        return out;
    }
    // Gives null both when the pool has no entry for the address and when the entry is not an
    // account state, because the cast fails quietly.
    std::shared_ptr<const AccountState> pooled(const std::string& address) {
        return std::dynamic_pointer_cast<const AccountState>(pool->get(address));
    }
    // Reads the outcome of the latest process call, not the database. "absent" means the account
    // was never brought into the working set, which differs from "0", an account that is there
    // with nothing in it.
    std::string balanceIn(const std::string& address) {
        auto s = pooled(address);
        return s ? s->getBalance().stripTrailingZeros().toPlainString() : "absent";
    }
    // The framework creates a new fixture object for each test, so numbering starts again at tx1.
    int seq = 0;
};

TEST_P(ExecutionTest, OrderIsRewardFirstThenNonceOverTheWholeBlockStably) {
    store(account(treasury(), "100"), account(kAlice, "10", 3), account(kBob, "10", 1), account(kCarol, "10"));
    auto t3 = transfer(kAlice, 3, "1");
    auto t1 = transfer(kBob, 1, "1");
    auto c0 = transfer(kCarol, 0, "1", "0.01", kAlice);
    auto r = reward("10");
    // The list is given as nonces 3, 0, 1 and then the reward; the expected run is reward, 0, 1,
    // 3. Three different senders are involved, so the nonces are compared over the whole block and
    // not per sender.
    const auto receipts = process({t3, c0, t1, r}, kProducer, 1);
    EXPECT_EQ(hashesOf(receipts),
              (std::vector<std::string>{r->getHash(), c0->getHash(), t1->getHash(), t3->getHash()}));

    // Equal keys keep the order of the given list, whatever the kinds.
    store(std::make_shared<TokenState>("tok", "SYM", "Name", 0, BigInt(100), BigInt(0), kBob));
    auto mint = std::make_shared<TokenTx>(1000, Decimal::parse("0.01"), kBob, "mint", "sig", "pk", TokenOp::MINT, "tok",
                                          "", "", 0, std::nullopt, BigInt(5));
    mint->setNonce(3);
    // Replaces Bob's earlier row, which had nonce 1, since the mint carries nonce 3. Both orders
    // below can then apply, and only the list order separates the two transactions.
    store(account(kBob, "10", 3));
    auto alice = transfer(kAlice, 3, "1");
    EXPECT_EQ(hashesOf(process({alice, mint}, kProducer, 1)), (std::vector<std::string>{alice->getHash(), "mint"}));
    EXPECT_EQ(hashesOf(process({mint, alice}, kProducer, 1)), (std::vector<std::string>{"mint", alice->getHash()}));
}

TEST_P(ExecutionTest, NonceOrderIsSignedAcrossSenders) {
    // Only the order matters here: nonce -1 can never apply, so the first receipt tells which ran first.
    store(account(kAlice, "10", 0), account(kBob, "10", 0));
    auto negative = transfer(kAlice, -1, "1");
    auto zero = transfer(kBob, 0, "1");
    try {
        process({zero, negative}, kProducer, 1);
        FAIL() << "no error";
    } catch (const VelmoraTxManager::TransactionApplyException& e) {
        EXPECT_EQ(e.getTx(), negative);  // -1 runs before 0
    }
}

TEST_P(ExecutionTest, CommittedReadsAreReadAheadForOneExecutionOnly) {
    const std::string aliceUpper = "0xAAAA000000000000000000000000000000000001";
    store(account(treasury(), "100"), account(kAlice, "10", 0));
    // Spelled otherwise in the transaction, the account is still the stored one; an unknown recipient starts at 0.
    process({transfer(aliceUpper, 0, "1", "0.01", "0xdddd000000000000000000000000000000000004")}, kProducer, 1);
    // 10 - 1 - 0.01 = 8.99, found under the lower case address although the sender was given in
    // upper case.
    EXPECT_EQ(balanceIn(kAlice), "8.99");
    EXPECT_EQ(balanceIn("0xdddd000000000000000000000000000000000004"), "1");

    // What changes in the store after an execution, finished or failed, is what the next one reads.
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case& c : {Case{"after a finished execution", false}, Case{"after a failed execution", true}}) {
        store(account(kAlice, "10", 0));
        if (c.fails) {
            // Alice's transfer (nonce 0) runs before Bob's (nonce 9), so her account has already
            // been read and changed when Bob's nonce fails. That is the state which must not leak
            // into the next execution.
            EXPECT_THROW(process({transfer(kAlice, 0, "1"), transfer(kBob, 9, "1")}, kProducer, 1),
                         VelmoraTxManager::TransactionApplyException)
                << c.name;
        } else {
            process({transfer(kAlice, 0, "1")}, kProducer, 1);
        }
        // Balance and nonce both change, so a leftover copy would show twice: nonce 4 would be
        // refused against an old 0 or 1, and the balance would not come to 50 - 1 - 0.01 = 48.99.
        store(account(kAlice, "50", 4));
        EXPECT_EQ(manager->walletBalanceByAddress(kAlice).stripTrailingZeros().toPlainString(), "50") << c.name;
        process({transfer(kAlice, 4, "1")}, kProducer, 1);
        EXPECT_EQ(balanceIn(kAlice), "48.99") << c.name;
    }
}

TEST_P(ExecutionTest, TwoStoredRowsOfOneAccountStayAnError) {
    store(account(kAlice, "10", 0));
    {
        // A second row of the address, as a broken store might hold.
        WriteGuard write(*ledger->chainLock);
        AccountState twin(kAlice, Decimal::parse("20"), 0);
        // Saved straight through the repository, because store replaces the row of an address and
        // could not produce a duplicate. The inner scope releases the write lock before process is
        // called.
        ledger->accountStateRepo->save(twin);
    }
    try {
        process({transfer(kAlice, 0, "1")}, kProducer, 1);
        FAIL() << "no error";
    } catch (const DatabaseException& e) {
        EXPECT_STREQ(e.what(), "query did not return a unique result");
    }
}

TEST_P(ExecutionTest, EmptyListClearsTheWorkingSet) {
    // Puts a leftover state in the pool, so that the test shows an empty list still clears it and
    // does not merely return early.
    pool->update(std::make_shared<AccountState>(kAlice, Decimal::parse("5"), 0));
    EXPECT_TRUE(process({}, kProducer, 1).empty());
    EXPECT_EQ(pool->size(), 0u);
}

TEST_P(ExecutionTest, ARuleBrokenInAnApplyStepNamesTheTransaction) {
    store(account(kAlice, "10", 0));
    auto good = transfer(kAlice, 0, "1");
    // Bob has no stored account, so his expected nonce is 0. The good transfer runs first, which
    // shows that the error names the failing transaction and not just the first in the list.
    auto wrong = transfer(kBob, 5, "1");
    try {
        process({good, wrong}, kProducer, 1);
        FAIL() << "no error";
    } catch (const VelmoraTxManager::TransactionApplyException& e) {
        EXPECT_STREQ(e.what(), ("Invalid nonce for " + kBob + ": expected 0, got 5").c_str());
        EXPECT_EQ(e.getTx(), wrong);
        EXPECT_EQ(e.getCause().getType(), ExceptionType::INVALID_NONCE);
    }
    // Other errors are not wrapped.
    EXPECT_THROW(process({reward("10")}, kProducer, -1), std::invalid_argument);
}

// One fee split. bps counts parts of 10000: with 2000, a fee of 0.01 gives 0.002 to the treasury
// and the remaining 0.008 to the producer. expectedLines follows the receipt's order: treasury
// share if it is not zero, then the transfer, then the producer's part.
struct FeeCase {
    const char* name;
    int32_t bps;
    const char* fee;
    std::vector<std::string> expectedLines;  // with {S} sender, {T} treasury, {P} producer, {R} recipient
};

std::string fill(std::string text, const std::string& s, const std::string& t, const std::string& p,
                 const std::string& r) {
    // The first pair spells out its type so that the element type of the list can be deduced; the
    // others take it over.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{S}", s}, {"{T}", t}, {"{P}", p}, {"{R}", r}}) {
        // Each search starts again at the beginning of the text, so a value must not contain its
        // own key, or the loop would not end. Addresses have no braces.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    }
    return text;
}

TEST_P(ExecutionTest, FeeSplitWithTheTreasuryShare) {
    // The producer gets the fee minus the rounded share, so no digit is lost. For 0.00000009 the
    // share is 0.000000018, cut to 0.00000001, leaving 0.00000008; rounding to nearest would give
    // 0.00000002. For 0.00000004 the share is 0.000000008, cut to zero, and the treasury line
    // disappears.
    const std::vector<FeeCase> cases = {
        {"default share", 2000, "0.01", {"{S}>{T} 0.002", "{S}>{R} 1", "{S}>{P} 0.008"}},
        {"share rounds down to zero", 2000, "0.00000004", {"{S}>{R} 1", "{S}>{P} 0.00000004"}},
        {"share rounds toward zero at 8 digits",
         2000,
         "0.00000009",
         {"{S}>{T} 0.00000001", "{S}>{R} 1", "{S}>{P} 0.00000008"}},
        {"no share", 0, "0.01", {"{S}>{R} 1", "{S}>{P} 0.01"}},
        {"negative share setting", -5, "0.01", {"{S}>{R} 1", "{S}>{P} 0.01"}},
        {"whole fee to the treasury", 10000, "0.01", {"{S}>{T} 0.01", "{S}>{R} 1", "{S}>{P} 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        consensus.setTreasuryFeeShareBps(c.bps);
        store(account(kAlice, "10", 0));
        const auto receipts = process({transfer(kAlice, 0, "1", c.fee, kBob)}, kProducer, 1);
        std::vector<std::string> expected;
        for (const auto& l : c.expectedLines) expected.push_back(fill(l, kAlice, treasury(), kProducer, kBob));
        ASSERT_EQ(receipts.size(), 1u);
        EXPECT_EQ(test::lines(*receipts[0]), expected);
        // The producer enters the changed states even with a zero part.
        ASSERT_TRUE(pooled(kProducer));
    }
    // These two balances belong to the last case, where the whole fee goes to the treasury, so
    // they depend on the order of the table.
    EXPECT_EQ(balanceIn(kProducer), "0");
    EXPECT_EQ(balanceIn(treasury()), "0.01");
}

TEST_P(ExecutionTest, ProducerWalletEqualToTheTreasuryGetsBothCredits) {
    store(account(kAlice, "10", 0));
    const auto receipts = process({transfer(kAlice, 0, "1", "0.01", kBob)}, treasury(), 1);
    EXPECT_EQ(test::lines(*receipts[0]),
              (std::vector<std::string>{kAlice + ">" + treasury() + " 0.002", kAlice + ">" + kBob + " 1",
                                        kAlice + ">" + treasury() + " 0.008"}));
    // 0.002 + 0.008. The second credit must build on the first; starting again from the stored
    // state would leave 0.008.
    EXPECT_EQ(balanceIn(treasury()), "0.01");
}

TEST_P(ExecutionTest, TransferEdgeCases) {
    store(account(kAlice, "10", 0));
    // To itself: the amount must be there, the sender loses the fee only.
    auto self = transfer(kAlice, 0, "9.99", "0.01", kAlice);
    auto receipts = process({self}, kProducer, 1);
    // 9.99 + 0.01 uses exactly the 10 available, and the amount comes back, leaving 10 - 0.01. The
    // next transfer needs 9.995 + 0.01 = 10.005 and is refused, although its net cost would also
    // be only the fee.
    EXPECT_EQ(balanceIn(kAlice), "9.99");
    // Index 1 is the transfer itself, as index 0 holds the treasury's share of the fee.
    EXPECT_EQ(test::lines(*receipts[0])[1], kAlice + ">" + kAlice + " 9.99");
    EXPECT_THROW(process({transfer(kAlice, 0, "9.995", "0.01", kAlice)}, kProducer, 1),
                 VelmoraTxManager::TransactionApplyException);

    // Zero with data: the unknown recipient gets a zero account; the line keeps the data.
    receipts = process({transfer(kAlice, 0, "0", "0.01", kBob, std::string("hello"))}, kProducer, 1);
    EXPECT_EQ(balanceIn(kBob), "0");
    EXPECT_EQ(test::lines(*receipts[0])[1], kAlice + ">" + kBob + " 0 hello");

    // A wrong nonce changes nothing.
    EXPECT_THROW(process({transfer(kAlice, 1, "1")}, kProducer, 1), VelmoraTxManager::TransactionApplyException);
    EXPECT_EQ(pool->size(), 0u);
}

TEST_P(ExecutionTest, RewardAtHeightsAndItsCap) {
    // Large enough that the treasury balance does not limit the rewards in the table.
    store(account(treasury(), "1000000"));
    struct Case {
        int64_t height;
        const char* expected;
    };
    // The reward halves every 2100000 blocks: at 8400000 it has halved four times, 10 / 16 =
    // 0.625. At 10500000 a fifth halving would give 0.3125, but 0.5 is expected as the lower
    // bound.
    for (const Case& c :
         {Case{1, "10"}, Case{2100000, "5"}, Case{4200000, "2.5"}, Case{10500000, "0.5"}, Case{8400000, "0.625"}}) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(rewardService->rewardAt(c.height).stripTrailingZeros().toPlainString(), c.expected);
    }
    // With 3 in the treasury, the scheduled 10 at height 1 is cut to what is there.
    store(account(treasury(), "3"));
    EXPECT_EQ(rewardService->rewardAt(1).stripTrailingZeros().toPlainString(), "3");
}

TEST_P(ExecutionTest, RewardApplication) {
    store(account(treasury(), "100"));
    // 10 matches 10.00000000; the named recipient is paid, not the producer wallet.
    auto receipts = process({reward("10.00000000", kBob)}, kProducer, 1);
    EXPECT_EQ(test::lines(*receipts[0]), std::vector<std::string>{treasury() + ">" + kBob + " 10"});
    EXPECT_EQ(balanceIn(treasury()), "90");
    EXPECT_EQ(balanceIn(kBob), "10");
    EXPECT_EQ(balanceIn(kProducer), "absent");

    try {
        // One unit in the eighth decimal place is enough for a mismatch. The treasury is back at
        // its stored 100, so 10 is still the expected amount.
        process({reward("10.00000001")}, kProducer, 1);
        FAIL();
    } catch (const VelmoraTxManager::TransactionApplyException& e) {
        EXPECT_STREQ(e.what(), "Reward amount mismatch: tx.reward=10.00000001 expected=10.00000000");
    }

    // Fees the treasury earns in the block do not raise the block's reward.
    store(account(treasury(), "0"), account(kAlice, "10", 0));
    // The reward comes second in the list but runs first, when the treasury still holds 0, so the
    // capped reward is 0. The transfer's 0.002 for the treasury arrives only afterwards.
    receipts = process({transfer(kAlice, 0, "1"), reward("0")}, kProducer, 1);
    EXPECT_EQ(test::lines(*receipts[0]), std::vector<std::string>{treasury() + ">" + kProducer + " 0"});
}

TEST_P(ExecutionTest, CreateRewardSignsForTheNodeKey) {
    store(account(treasury(), "100"));
    // No promoter is stored for the node's public key yet, so there is no wallet to pay. Once one
    // is stored, its address becomes the recipient.
    EXPECT_THROW(txManager->createRewardTx(5000, 1), NotFoundException);
    store(promoter(nodeSigner.publicKeyHex, kProducer, 1));
    const auto r = txManager->createRewardTx(5000, 1);
    EXPECT_EQ(r->getReward().toPlainString(), "10");
    EXPECT_EQ(r->getRecipientAddress(), kProducer);
    EXPECT_EQ(r->getSenderAddress(), treasury());
    EXPECT_EQ(r->getPublicKey(), nodeSigner.publicKeyHex);
    // The hash covers the transaction's bytes under the chain spec, and the signature covers the
    // decoded hash bytes, not the hex text.
    EXPECT_EQ(r->getHash(), HashUtils::doubleSha256Hex(r->bytes(*ledger->chainSpec)));
    EXPECT_TRUE(
        SignatureUtils::verify(ByteUtils::fromHexString(r->getHash()), r->getSignature(), nodeSigner.key->getPublic()));
    // Creating a reward does not save it; an id other than 0 comes with commit.
    EXPECT_EQ(r->getId(), 0);
}

TEST_P(ExecutionTest, CommitStoresOnceInPlaceOfThePendingTwin) {
    auto block = storedBlock(1);
    auto tx = transfer(kAlice, 0, "1");
    tx->setBlock(block);
    // The pending twin shares only its hash with the confirmed transfer's identity, and commit has
    // to remove it from the pending table.
    UnconfirmedTransferTx twin(1000, Decimal::parse("0.01"), kAlice, tx->getHash(), "sig", "pk", Decimal::parse("1"),
                               kCarol);
    uRepo->save(twin);
    WriteGuard write(*ledger->chainLock);
    const auto stored = txManager->commit(tx);
    EXPECT_EQ(uRepo->count(), 0);
    EXPECT_NE(stored->getId(), 0);
    auto again = transfer(kAlice, 0, "1");
    // The helper gave this object a new hash, so the first one is set on it. Committing the same
    // hash twice must return the row already stored and leave the count at 1.
    again->setHash(tx->getHash());
    again->setBlock(block);
    EXPECT_EQ(txManager->commit(again)->getId(), stored->getId());
    EXPECT_EQ(txManager->count(), 1);
    EXPECT_EQ(txManager->countByBlock(*block), 1);
    EXPECT_EQ(txManager->transferTxByHash(tx->getHash())->getId(), stored->getId());
    // Lookups are bound to the kind of transaction: the hash exists, but as a transfer. A missing
    // reward is an exception when sought by hash and a null pointer when sought by block.
    EXPECT_THROW(txManager->rewardTxByHash(tx->getHash()), NotFoundException);
    EXPECT_EQ(txManager->rewardTxByBlock(*block), nullptr);
}

// Tests written with TEST_P need an instantiation that supplies their parameter; without it their
// bodies would not run.
VELMORA_INSTANTIATE_DB_TEST(ExecutionTest);

}  // namespace
}  // namespace velmora
