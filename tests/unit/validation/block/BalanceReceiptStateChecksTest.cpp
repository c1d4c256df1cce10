/*
 * Exercises two block checks against a real ledger: that senders can pay from their committed
 * balances, and that the receipts and states a block carries match what executing it gives. For a
 * live block (isNew true) the second check executes the transactions again under the write side of
 * the chain lock and leaves the results in the state pool. For other blocks it only proves the
 * carried hashes. The tests build or alter a block, run the checks, and then often look at the
 * pool and the lock as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "validation/block/BlockWorld.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {
namespace {

// The balance check and the receipt and state check with re-execution, on a ledger of both dialects.
class BalanceReceiptStateChecksTest : public test::BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        // The base SetUp can skip or fail; GoogleTest would then still run the rest of this
        // method, on a ledger that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        now = L().clock->nowMillis();
        // The parent sits at height 40, 15 seconds before the blocks under test, which are built
        // for height 41.
        previous = test::previousBlock(40, now - 15000, std::string(64, '7'));
    }

    std::string run(const std::vector<BlockCheckFunction>& checks, const MainBlock& b, bool isNew) {
        // The same parent fills both earlier-block arguments. The result is "accepted" or the
        // refusal text, so a test can tell which rule refused.
        return outcome(checks, b, *previous, *previous, isNew);
    }
    std::string balances(const MainBlock& b, bool isNew = true) { return run({validator->checkBalances()}, b, isNew); }
    std::string receiptsAndStates(const MainBlock& b, bool isNew = true) {
        return run({validator->checkReceiptsAndStates()}, b, isNew);
    }
    // Expected texts come from the validator's own helper, so the tests fix only the prefix and
    // not the way the block is described.
    std::string refusal(const std::string& prefix, const MainBlock& b) { return BlockValidator::refusal(prefix, b); }

    // A block on `previous` carrying the transactions as they are, without executing them.
    std::shared_ptr<MainBlock> carrying(MainBlock::TransferTxList transfers, MainBlock::SlashingTxList reports = {}) {
        auto b = std::make_shared<MainBlock>(now, 41, previous->getHash(), "", "", "", std::string(64, 'a'),
                                             std::string(64, 'b'), std::string(64, 'c'));
        b->setTransferTxList(std::move(transfers));
        b->setSlashingTxList(std::move(reports));
        // Even a block with no transfers carries this one reward. The lists are all filled before
        // the block is signed.
        b->setRewardTxList({reward(now, 41)});
        test::signBlock(*b, producer);
        return b;
    }

    // True when another thread can take the write side of the chain lock within a few seconds.
    bool writeLockFree() {
        // The probe has to run on another thread: the lock lets its holder take the write side
        // again, so a probe from the test's own thread would succeed even if a check had left it
        // locked.
        auto taken = std::async(std::launch::async, [this] { WriteGuard guard(*L().chainLock); });
        return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    std::set<std::string> poolHashes() {
        // A set makes the comparison with a block's states independent of order.
        std::set<std::string> out;
        for (const auto& s : L().statePool->stateList()) out.insert(s->getHash());
        return out;
    }
    // Gathers promoter, account and token states together, since the pool keeps all three kinds in
    // one list.
    static std::set<std::string> blockStateHashes(const MainBlock& b) {
        std::set<std::string> out;
        for (const auto& s : b.getPromoterStateList()) out.insert(s->getHash());
        for (const auto& s : b.getAccountStateList()) out.insert(s->getHash());
        for (const auto& s : b.getTokenStateList()) out.insert(s->getHash());
        return out;
    }

    int64_t now = 0;
    std::shared_ptr<MainBlock> previous;
    // A signer with no account in the ledger, and not a known block producer.
    test::Signer carol{15};
};

TEST_P(BalanceReceiptStateChecksTest, Balances) {
    struct Case {
        const char* name;
        // A function instead of a finished block, so each block is built inside the loop, under
        // the trace that names its case.
        std::function<std::shared_ptr<MainBlock>()> block;
        bool passes;
    };
    // The committed balance of alice is 100. Amounts 60 + 39.98 leave 0.02 for the two fees, so
    // the costs match exactly; 39.98000001 goes over by the last decimal place.
    const std::vector<Case> cases = {
        {"costs equal to the committed balance",
         [&] {
             return carrying(
                 {transfer(alice, 0, "60", bob.address, now), transfer(alice, 1, "39.98", bob.address, now)});
         },
         true},
        {"one smallest unit more",
         [&] {
             return carrying(
                 {transfer(alice, 0, "60", bob.address, now), transfer(alice, 1, "39.98000001", bob.address, now)});
         },
         false},
        {"no account, slashing report without fee",
         [&] {
             // The fee is a default Decimal, so the report costs nothing and a sender without an
             // account can afford it. The transfer of 0 in the next case fails on its 0.01 fee
             // alone.
             auto report = std::make_shared<SlashingTx>(now, Decimal(), carol.address, "", "", "",
                                                        producer.publicKeyHex, 1, 2, "a", "b", "c", "d");
             carol.sign(*report, chain());
             return carrying({}, {report});
         },
         true},
        {"no account, transfer", [&] { return carrying({transfer(carol, 0, "0", bob.address, now, "0.01")}); }, false},
        {"coins received in the same block do not count",
         [&] {
             // The 50 sent to bob comes first in the block, yet only what was committed before the
             // block can pay for his 10.
             return carrying({transfer(alice, 0, "50", bob.address, now), transfer(bob, 0, "10", carol.address, now)});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = c.block();
        EXPECT_EQ(balances(*b), c.passes ? "accepted" : refusal("Invalid balances in block: height #", *b));
        // The same block passes when it is not live, whatever the balances: only live blocks are
        // held to this check.
        EXPECT_EQ(balances(*b, false), "accepted");
    }
}

TEST_P(BalanceReceiptStateChecksTest, RewardCostsNoSender) {
    // With 0 in the genesis account, charging it for the block's reward would refuse the block.
    store(account(consensus.getGenesisAddress(), "0"));
    EXPECT_EQ(balances(*carrying({})), "accepted");
}

TEST_P(BalanceReceiptStateChecksTest, LiveBlockPassesAndLeavesItsStatesInTheWorkingSet) {
    auto block = build(*previous, *previous,
                       {transfer(alice, 0, "10", bob.address, now), transfer(alice, 1, "5", carol.address, now)}, now);
    // Building the block fills the pool too. Clearing it here makes sure that the states found
    // below come from the check's own execution.
    L().statePool->clear();
    EXPECT_EQ(receiptsAndStates(*block), "accepted");
    EXPECT_EQ(poolHashes(), blockStateHashes(*block));
    EXPECT_TRUE(writeLockFree());
    // Nothing was committed: the committed balance is unchanged.
    EXPECT_EQ(L().stateManager->walletBalanceByAddress(alice.address).compareTo(Decimal::parse("100")), 0);

    // Order of receipts and states is free.
    MainBlock reordered(*block);
    // Only the order changes, so every receipt and state still has its match in the execution.
    auto receipts = reordered.getReceipts();
    std::reverse(receipts.begin(), receipts.end());
    reordered.setReceipts(receipts);
    auto accounts = reordered.getAccountStateList();
    std::reverse(accounts.begin(), accounts.end());
    reordered.setAccountStateList(accounts);
    EXPECT_EQ(receiptsAndStates(reordered), "accepted");

    // The caller may already hold the write side.
    WriteGuard held(*L().chainLock);
    // Re-execution takes the write side again on this same thread, which works only because the
    // lock is re-entrant for its holder.
    EXPECT_EQ(receiptsAndStates(*block), "accepted");
}

TEST_P(BalanceReceiptStateChecksTest, CarriedHashesAreProvedWhateverTheFlag) {
    auto block = build(*previous, *previous, {transfer(alice, 0, "10", bob.address, now)}, now);
    for (bool isNew : {false, true}) {
        SCOPED_TRACE(isNew);
        MainBlock badState(*block);
        auto accounts = badState.getAccountStateList();
        // A new record replaces the pointer in the list. Writing through the old pointer could
        // change the state that the original block holds as well, and spoil the later steps.
        auto changed = std::make_shared<AccountState>(*accounts.front());
        changed->setBalance(Decimal::parse("999"));  // hash no longer matches the content
        accounts.front() = changed;
        badState.setAccountStateList(accounts);
        EXPECT_EQ(receiptsAndStates(badState, isNew), refusal("Invalid block states in block: height #", badState));

        MainBlock badReceipt(*block);
        auto receipts = badReceipt.getReceipts();
        auto forged = std::make_shared<Receipt>(*receipts.front());
        // Here the content stays and the hash changes, the reverse of the state case above; either
        // mismatch is caught.
        forged->setHash(std::string(64, '0'));
        receipts.front() = forged;
        badReceipt.setReceipts(receipts);
        EXPECT_EQ(receiptsAndStates(badReceipt, isNew),
                  refusal("Invalid block receipts in block: height #", badReceipt));
    }
    // A block that does not match its execution still passes when not live: only the hashes are proved.
    MainBlock stale(*block);
    // With no receipts or account states left there is no such hash to disprove.
    stale.setReceipts({});
    stale.setAccountStateList({});
    EXPECT_EQ(receiptsAndStates(stale, false), "accepted");
}

TEST_P(BalanceReceiptStateChecksTest, LiveBlockMustCarryExactlyTheComputedRecords) {
    auto tx = transfer(alice, 0, "10", bob.address, now);
    auto block = build(*previous, *previous, {tx}, now);
    // Serves twice: as a surplus receipt for a transaction that is not in the block, and as the
    // source of a different result.
    const Receipt extra(std::string(64, '5'), Receipt::generateResult({}));

    MainBlock extraReceipt(*block);
    auto receipts = extraReceipt.getReceipts();
    // Counts are compared separately from contents, and a difference has its own refusal text.
    receipts.push_back(std::make_shared<Receipt>(extra));
    extraReceipt.setReceipts(receipts);
    EXPECT_EQ(receiptsAndStates(extraReceipt),
              refusal("Invalid count block receipts in block: height #", extraReceipt));

    MainBlock otherResult(*block);
    receipts = otherResult.getReceipts();
    // The list can hold receipts of other transactions, such as the reward, so the transfer's
    // receipt is found by hash. Its replacement keeps the count equal, which leaves the content as
    // the reason for refusal.
    for (auto& r : receipts) {
        if (r->getTransactionHash() == tx->getHash())
            r = std::make_shared<Receipt>(r->getTransactionHash(), extra.getResult());
    }
    otherResult.setReceipts(receipts);
    EXPECT_EQ(receiptsAndStates(otherResult), refusal("Invalid block receipts in block: height #", otherResult));

    MainBlock missingState(*block);
    auto accounts = missingState.getAccountStateList();
    // One state fewer gives the count refusal, the counterpart of the surplus receipt above.
    accounts.pop_back();
    missingState.setAccountStateList(accounts);
    EXPECT_EQ(receiptsAndStates(missingState), refusal("Invalid count block states in block: height #", missingState));

    MainBlock otherState(*block);
    accounts = otherState.getAccountStateList();
    auto changed = std::make_shared<AccountState>(accounts.front()->getAddress(), Decimal::parse("1.00000000"), 7);
    // The hash is recomputed for the changed content, so the record is consistent in itself. What
    // refuses it is the comparison with the executed states, not the hash proof.
    changed->setHash(HashUtils::doubleSha256Hex(changed->bytes()));
    accounts.front() = changed;
    otherState.setAccountStateList(accounts);
    EXPECT_EQ(receiptsAndStates(otherState), refusal("Invalid block states in block: height #", otherState));

    // Failed or passed, the lock is free and the working set holds the re-execution.
    EXPECT_TRUE(writeLockFree());
    // The unaltered block's states are the correct results, and the altered copies carry the same
    // transactions, so the last execution leaves exactly these.
    EXPECT_EQ(poolHashes(), blockStateHashes(*block));
}

TEST_P(BalanceReceiptStateChecksTest, ApplyFailurePassesThroughVerify) {
    auto tx = transfer(alice, 0, "10", bob.address, now);
    auto block = build(*previous, *previous, {tx}, now);
    // The block holds this same transaction object, so the change reaches it after building.
    // Signing again keeps the signature right and leaves the nonce, 5 where 0 was next, as the
    // thing that execution trips over.
    tx->setNonce(5);
    alice.sign(*tx, chain());
    // A transaction that cannot be applied is reported by an exception and not by a false answer.
    // The lock must be released while that exception unwinds, which the probe below confirms.
    EXPECT_THROW(validator->verify(*block, *previous, *previous, true,
                                   BlockValidationPipeline({validator->checkReceiptsAndStates()})),
                 VelmoraTxManager::TransactionApplyException);
    EXPECT_TRUE(writeLockFree());
}

TEST_P(BalanceReceiptStateChecksTest, UnknownProducerPassesThroughVerify) {
    auto block = build(*previous, *previous, {}, now);
    // The new signature names carol as producer. Execution needs the producer's record, finds none
    // and throws, and verify lets that through too.
    test::signBlock(*block, carol);
    EXPECT_THROW(validator->verify(*block, *previous, *previous, true,
                                   BlockValidationPipeline({validator->checkReceiptsAndStates()})),
                 NotFoundException);
    EXPECT_TRUE(writeLockFree());
}

TEST_P(BalanceReceiptStateChecksTest, ReadSideHolderGetsAnErrorNotADeadlock) {
    auto block = build(*previous, *previous, {transfer(alice, 0, "10", bob.address, now)}, now);
    const BlockValidationPipeline full(validator->checkFull());
    {
        // Moving from the read side to the write side would make this thread wait for its own
        // guard to go away. The lock throws logic_error instead, and the inner scope ends the
        // guard before the later checks.
        ReadGuard reading(*L().chainLock);
        EXPECT_THROW(validator->verify(*block, *previous, *previous, true, full), std::logic_error);
        // Not live: no re-execution, so the read side is enough.
        EXPECT_TRUE(validator->verify(*block, *previous, *previous, false, full));
    }
    EXPECT_TRUE(writeLockFree());
    // The pipeline that threw above passes once the read side is released, so the failed attempt
    // left nothing behind.
    EXPECT_TRUE(validator->verify(*block, *previous, *previous, true, full));
}

TEST_P(BalanceReceiptStateChecksTest, ConcurrentFullChecksShareTheWorkingSetInTurn) {
    auto block = build(*previous, *previous,
                       {transfer(alice, 0, "10", bob.address, now), transfer(alice, 1, "5", carol.address, now)}, now);
    // The two blocks transfer different amounts, so they compute different states. If executions
    // overlapped in the shared pool, one thread could compare its block with the other's results.
    auto refused = build(*previous, *previous, {transfer(alice, 0, "7", bob.address, now)}, now);
    auto accounts = refused->getAccountStateList();
    // Dropping a state makes this block fail the count comparison each time, so its expected
    // answer is a steady false.
    accounts.pop_back();
    refused->setAccountStateList(accounts);
    const BlockValidationPipeline full(validator->checkFull());
    // Refused blocks run through this check alone, so a false answer cannot come from some other
    // rule of the full set.
    const BlockValidationPipeline states({validator->checkReceiptsAndStates()});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; everything else is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                try {
                    // Threads 0 and 2 verify the good block, 1 and 3 the refused one: 4 threads of
                    // 5 rounds give 20 executions, 10 of each kind.
                    const bool good = t % 2 == 0;
                    const bool answer =
                        validator->verify(good ? *block : *refused, *previous, *previous, true, good ? full : states);
                    if (answer != good) ++wrong;
                } catch (...) {
                    // An exception leaving a thread function would end the whole process, so it is
                    // counted as a wrong answer instead.
                    ++wrong;
                }
            }
        });
    }
    // Joining comes first, so the count is final when it is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(writeLockFree());
}

// TEST_P bodies run only once the suite is instantiated; this supplies the database parameters for
// the tests above.
VELMORA_INSTANTIATE_DB_TEST(BalanceReceiptStateChecksTest);

}  // namespace
}  // namespace velmora
