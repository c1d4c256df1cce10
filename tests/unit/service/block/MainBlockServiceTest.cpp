/*
 * Builds main blocks on a seeded ledger, imports them, and checks what was stored, refused or left
 * pending. Seeding leaves heights 0 and 1, so the first built block has height 2. A test may fill
 * the pool, then has the manager build a block at the fixture's clock and hands that block, or a
 * changed copy, to add, which executes it again and commits it. Building leaves the chain alone,
 * so several rivals can be built on one tip; a commit moves the tip and reaches the committed list
 * through an event. Slots last 15000 ms and go round A, B and C.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "service/block/BlockWorld.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/event/EventBus.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/validation/block/BlockValidator.h"

namespace velmora::test {
namespace {

// Turns the outcome of a call into one string, so that a whole expected message can be compared at
// once. A ValidationException with its type set gets the prefix "typed: " and another std
// exception gets "other: ", so a test that expects the bare message also proves that an untyped
// ValidationException was thrown.
template <class F>
std::string refusal(F&& fn) {
    try {
        fn();
    } catch (const ValidationException& e) {
        if (e.getType()) return std::string("typed: ") + e.what();
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "accepted";
}

class MainBlockServiceTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be asked for here before the ledger is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        // Subscribed after seeding, so the list holds only blocks that the test itself adds, in
        // commit order.
        ledger->ctx.eventBus->subscribeAfterCommit<BlockCommittedEvent>(
            [this](const BlockCommittedEvent& e) { committed.push_back(e.block->getHash()); });
    }
    BlockManager& manager() { return *ledger->ctx.blockManager; }
    std::shared_ptr<MainBlock> build() { return manager().createMainBlock(); }
    // Nonces of the block's transfers in block order. Registrations and rewards are left out, so
    // tests check those lists separately.
    std::vector<int64_t> nonces(const MainBlock& block) {
        std::vector<int64_t> out;
        for (const auto& tx : block.getTransferTxList()) out.push_back(tx->getNonce());
        return out;
    }
    std::vector<std::string> committed;
};

TEST_P(MainBlockServiceTest, AnEmptyPoolGivesARewardOnlyBlockThatImportsOnce) {
    auto block = build();
    auto genesis = manager().lastGenesisBlock();
    auto zero = ledger->ctx.mainBlockRepo->findTopByOrderByHeightAsc();
    EXPECT_EQ(block->getHeight(), 2);
    EXPECT_EQ(block->getPreviousHash(), genesis->getHash());
    EXPECT_EQ(block->getTimestamp(), GENESIS_TS + 15000);
    ASSERT_EQ(block->getRewardTxList().size(), 1u);
    EXPECT_TRUE(block->getTransferTxList().empty());
    // The reward has a receipt too, so a block carries one receipt more than it has pool
    // transactions; the counts in later tests rely on this.
    ASSERT_EQ(block->getReceipts().size(), 1u);
    // The pool still holds the states of the build at this point. Leaf order matters to the root:
    // the pool's own list order first, the extra leaf last.
    std::vector<std::string> leaves;
    for (const auto& s : ledger->ctx.statePool->stateList()) leaves.push_back(s->getHash());
    leaves.push_back(zero->getStateMerkleHash());  // the extra leaf comes from below the genesis block
    EXPECT_EQ(block->getStateMerkleHash(), HashUtils::merkleRoot(leaves));
    // The signature covers the raw bytes of the hash, not its hex text.
    EXPECT_TRUE(SignatureUtils::verify(ByteUtils::fromHexString(block->getHash()), block->getSignature(),
                                       keyA().key.getPublic()));
    EXPECT_EQ(manager().count(), 2);  // building stores nothing

    manager().add(block);
    // Adding the tip again is accepted quietly: no exception, no second event, and the count goes
    // from 2 to 3 only once.
    manager().add(block);
    EXPECT_EQ(committed, std::vector<std::string>{block->getHash()});
    EXPECT_EQ(manager().lastBlock()->getHash(), block->getHash());
    EXPECT_EQ(manager().count(), 3);
    auto rewardHash = block->getRewardTxList()[0]->getHash();
    // Looked up by the reward's hash, both the receipt and the stored transaction must lead back
    // to the block at height 2.
    EXPECT_EQ(ledger->ctx.receiptService->byTxHash(rewardHash)->getBlock()->getHeight(), 2);
    EXPECT_EQ(ledger->ctx.txManager->rewardTxByHash(rewardHash)->getBlock()->getHeight(), 2);

    // The next block chains on it and takes its state root as the extra leaf.
    clock().setFixed(GENESIS_TS + 15000 * 4 + 1);  // slot 4: A again
    auto next = build();
    EXPECT_EQ(next->getPreviousHash(), block->getHash());
    manager().add(next);
    EXPECT_EQ(manager().lastBlock()->getHeight(), 3);
}

// Every case starts from the same valid block and spoils one thing. Cases that change a hashed
// field sign again, since otherwise the stale hash could be reported in place of the fault under
// test. The hash case leaves the old signature, which no longer fits either, so its expected
// message also fixes that the hash is checked before the signature.
TEST_P(MainBlockServiceTest, ImportRefusesBlocksThatDoNotFitTheTip) {
    auto base = build();
    const std::string tipHash = manager().lastBlock()->getHash();
    // The message is a function of the changed block because signing again gives it a new hash,
    // and the text quotes that hash.
    struct Case {
        const char* name;
        std::function<void(MainBlock&)> change;
        std::function<std::string(const MainBlock&)> message;
    };
    auto at = [](const MainBlock& b) { return "height #" + std::to_string(b.getHeight()) + ", hash " + b.getHash(); };
    const Case cases[] = {
        {"tip height",
         [](MainBlock& b) {
             // With the tip at 1 only height 2 fits: 1 repeats the tip's own height, and 3 in the
             // next case leaves a hole.
             b.setHeight(1);
             Ledger::resign(b, keyA());
         },
         [](const MainBlock& b) { return "Incorrect height in block: height #1 (tip #1), hash " + b.getHash(); }},
        {"two above",
         [](MainBlock& b) {
             b.setHeight(3);
             Ledger::resign(b, keyA());
         },
         [](const MainBlock& b) { return "Incorrect height in block: height #3 (tip #1), hash " + b.getHash(); }},
        {"previous hash",
         [](MainBlock& b) {
             b.setPreviousHash(std::string(64, '0'));
             Ledger::resign(b, keyA());
         },
         [&](const MainBlock& b) { return "Incorrect previous hash in block: " + at(b); }},
        {"timestamp",
         [](MainBlock& b) {
             b.setTimestamp(GENESIS_TS);
             Ledger::resign(b, keyA());
         },
         [&](const MainBlock& b) { return "Incorrect timestamp in block: " + at(b); }},
        {"future",
         [this](MainBlock& b) {
             // One millisecond past the allowed drift, measured from the ledger's set clock, so
             // the result doesn't depend on the real time.
             b.setTimestamp(clock().nowMillis() + BlockValidator::MAX_BLOCK_FUTURE_DRIFT_MS + 1);
             Ledger::resign(b, keyA());
         },
         [&](const MainBlock& b) { return "Timestamp too far in the future in block: " + at(b); }},
        {"hash", [](MainBlock& b) { b.setHash(std::string(64, 'f')); },
         [&](const MainBlock& b) { return "Incorrect hash in block: " + at(b); }},
        {"signature",
         [](MainBlock& b) {
             // The hash stays correct and only the key is wrong, so the producer named in the
             // block and the signer disagree.
             b.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(b.getHash()), keyB().key.getPrivate()));
         },
         [&](const MainBlock& b) { return "Incorrect signature in block: " + at(b); }},
        {"slot owner", [](MainBlock& b) { Ledger::resign(b, keyB()); },
         [&](const MainBlock& b) {
             // Signed properly by B, but the block's time lies in slot 1, which is A's.
             return "Block producer " + keyB().publicHex() + " is not the slot owner (" + keyA().publicHex() +
                    ") for " + at(b);
         }},
        {"receipt root",
         [](MainBlock& b) {
             // A wrong root can't be seen from the header alone. This case and the next one pass
             // the header checks and are refused only once the block has been executed.
             b.setReceiptMerkleHash(std::string(64, '1'));
             Ledger::resign(b, keyA());
         },
         [&](const MainBlock& b) { return "Receipt merkle mismatch on re-execution at " + at(b); }},
        {"state root",
         [](MainBlock& b) {
             b.setStateMerkleHash(std::string(64, '2'));
             Ledger::resign(b, keyA());
         },
         [&](const MainBlock& b) { return "State merkle mismatch on re-execution at " + at(b); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's change out of the next.
        auto block = std::make_shared<MainBlock>(*base);
        c.change(*block);
        EXPECT_EQ(refusal([&] { manager().add(block); }), c.message(*block)) << c.name;
    }
    // Checked once after all cases. The two root cases fail after execution, so the unchanged
    // count, tip and receipts also show that nothing of that execution was kept.
    EXPECT_EQ(manager().count(), 2);
    EXPECT_EQ(manager().lastBlock()->getHash(), tipHash);
    EXPECT_TRUE(committed.empty());
    EXPECT_EQ(ledger->ctx.receiptRepo->count(), 0);
}

// The slot is the time since genesis divided by 15000, rounded down, and its owner is place (slot
// - 1) mod 3 among A, B, C. So 29999 is still slot 1 and A's, 30000 is slot 2 and B's, and 60000
// is slot 4 and A's again. 14999 falls in slot 0, which wraps round to C.
TEST_P(MainBlockServiceTest, SlotOwnerComesFromTheGoverningEpochGenesis) {
    auto base = build();
    const int64_t G = GENESIS_TS;
    struct Case {
        int64_t time;
        const TestKey* owner;
    };
    const Case cases[] = {{G + 15000, &keyA()}, {G + 29999, &keyA()}, {G + 30000, &keyB()},
                          {G + 45000, &keyC()}, {G + 14999, &keyC()}, {G + 60000, &keyA()}};
    for (const Case& c : cases) {
        auto block = std::make_shared<MainBlock>(*base);
        block->setTimestamp(c.time);
        // Signed by a key that doesn't own the slot, so the refusal names the owner the ledger
        // worked out.
        const TestKey& wrong = c.owner == &keyA() ? keyB() : keyA();
        Ledger::resign(*block, wrong);
        EXPECT_EQ(refusal([&] { manager().add(block); }), "Block producer " + wrong.publicHex() +
                                                              " is not the slot owner (" + c.owner->publicHex() +
                                                              ") for height #2, hash " + block->getHash())
            << c.time - G;
    }
}

TEST_P(MainBlockServiceTest, BuildingSelectsPerSenderInNonceOrderWithinBalance) {
    ledger->pendTransfer(userKey(), 0, "1");
    ledger->pendTransfer(userKey(), 1, "1");
    ledger->pendTransfer(userKey(), 3, "1");
    auto block = build();
    // Nonces 0 and 1 follow on from the sender's state; 3 leaves a gap, so selection stops before
    // it.
    EXPECT_EQ(nonces(*block), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(block->getReceipts().size(), 3u);
    manager().add(block);
    EXPECT_EQ(ledger->ctx.stateManager->nonceByAddress(userKey().address()), 2);
    EXPECT_EQ(ledger->ctx.uTransactionRepo->count(), 1);  // nonce 3 waits

    // A sender without its next nonce, and one whose next transaction costs too much, contribute nothing.
    ledger->pendTransfer(userKey(), 4, "1");
    // Moves to a later slot of A's, since the block just added already sits in slot 1.
    clock().setFixed(GENESIS_TS + 15000 * 4 + 1);
    EXPECT_TRUE(build()->getTransferTxList().empty());
    // Nonce 2 closes the gap before 3 and 4, but its amount is beyond the balance, and the two
    // later ones can't go in without it.
    ledger->pendTransfer(userKey(), 2, "5000");
    EXPECT_TRUE(build()->getTransferTxList().empty());
}

TEST_P(MainBlockServiceTest, CapacityCutsTheSenderGroupedSelection) {
    // Takes effect on the running ledger, which reads the settings when it builds. The capacity
    // counts pool transactions only: two of the three transfers fit and the reward still comes on
    // top.
    consensus.setBlockCapacity(2);
    ledger->pendTransfer(userKey(), 0, "1", "0.01000000");
    ledger->pendTransfer(userKey(), 1, "1", "0.01000000");
    ledger->pendTransfer(userKey(), 2, "1", "0.01000000");
    auto block = build();
    EXPECT_EQ(nonces(*block), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(block->getRewardTxList().size(), 1u);
}

// A pending transaction may be up to 120000 ms ahead of the clock or 21600000 ms (six hours)
// behind it. Each limit is tried exactly and then one millisecond beyond.
TEST_P(MainBlockServiceTest, TimestampRuleBoundsAreInclusive) {
    const int64_t T = clock().nowMillis();
    ledger->pendTransfer(userKey(), 0, "1", "0.01000000", T + 120000);
    auto taken = build();
    EXPECT_EQ(nonces(*taken), std::vector<int64_t>{0});
    // Each try reuses nonce 0, so the pool is emptied first to keep the earlier transfer from
    // competing.
    ledger->ctx.uTransactionRepo->deleteAll();
    ledger->pendTransfer(userKey(), 0, "1", "0.01000000", T + 120001);
    EXPECT_TRUE(build()->getTransferTxList().empty());
    ledger->ctx.uTransactionRepo->deleteAll();
    ledger->pendTransfer(userKey(), 0, "1", "0.01000000", T - 21600000);
    EXPECT_EQ(nonces(*build()), std::vector<int64_t>{0});
    ledger->ctx.uTransactionRepo->deleteAll();
    ledger->pendTransfer(userKey(), 0, "1", "0.01000000", T - 21600001);
    EXPECT_TRUE(build()->getTransferTxList().empty());
    EXPECT_EQ(ledger->ctx.uTransactionRepo->count(), 1);  // skipped, still pending
}

TEST_P(MainBlockServiceTest, AnUnminableTransactionIsDroppedWithTheSendersLaterNonces) {
    auto failing = ledger->pendRegistration(userKey(), 0, keyB().publicHex());  // B is registered already
    auto later = ledger->pendTransfer(userKey(), 1, "1");
    auto block = build();
    EXPECT_TRUE(block->getPromoterTxList().empty());
    EXPECT_TRUE(block->getTransferTxList().empty());
    EXPECT_EQ(block->getReceipts().size(), 1u);
    // Although it adds no block, building does change the pool: the failing transaction is
    // removed, while the later nonce is only passed over and stays pending.
    EXPECT_EQ(ledger->ctx.uTransactionRepo->findOneByHash(failing->getHash()), nullptr);
    EXPECT_NE(ledger->ctx.uTransactionRepo->findOneByHash(later->getHash()), nullptr);
    manager().add(block);
    EXPECT_EQ(manager().lastBlock()->getHash(), block->getHash());
}

// Once the first nonce 0 is taken the sender's next nonce is 1, so the second nonce 0 no longer
// fits and ends that sender's selection, even though a valid nonce 1 is waiting behind it.
TEST_P(MainBlockServiceTest, TwoPendingWithOneNonceTakeTheFirstCandidateOnly) {
    ledger->pendTransfer(userKey(), 0, "1");
    ledger->pendRegistration(userKey(), 0, keyC().publicHex());
    ledger->pendTransfer(userKey(), 1, "1");
    auto block = build();
    EXPECT_EQ(nonces(*block), std::vector<int64_t>{0});  // nothing after the second nonce 0
    EXPECT_TRUE(block->getPromoterTxList().empty());
}

TEST_P(MainBlockServiceTest, ImportPrunesThePendingTransactionsItMadeStale) {
    auto twin = ledger->pendTransfer(userKey(), 0, "2");
    auto block = build();
    ASSERT_EQ(nonces(*block), std::vector<int64_t>{0});
    // A replacement with the same nonce arrives after building; the block's own copy is gone from the pool.
    ledger->ctx.uTransactionRepo->deleteAll();
    // The other amount gives it another hash, so it can only be pruned by sender and nonce: the
    // import moves the sender's next nonce to 1, which makes 0 stale and leaves 1 usable.
    auto replaced = ledger->pendTransfer(userKey(), 0, "3");
    auto higher = ledger->pendTransfer(userKey(), 1, "3");
    manager().add(block);
    EXPECT_EQ(ledger->ctx.uTransactionRepo->findOneByHash(replaced->getHash()), nullptr);
    EXPECT_NE(ledger->ctx.uTransactionRepo->findOneByHash(higher->getHash()), nullptr);
}

TEST_P(MainBlockServiceTest, OfTwoBlocksForOneHeightCommittedAtOnceTheSecondIsRefused) {
    auto first = build();
    // Nothing but the clock changes between the two builds, and that one millisecond is enough for
    // a different hash.
    clock().advance(1);
    auto rival = build();
    ASSERT_NE(first->getHash(), rival->getHash());
    std::vector<std::string> outcomes(2);
    {
        // Each thread writes its own element, and the jthread destructors join at the end of the
        // block, so both outcomes are complete before they are read.
        std::jthread a([&] { outcomes[0] = refusal([&] { manager().add(first); }); });
        std::jthread b([&] { outcomes[1] = refusal([&] { manager().add(rival); }); });
    }
    int accepted = static_cast<int>(std::count(outcomes.begin(), outcomes.end(), "accepted"));
    EXPECT_EQ(accepted, 1);
    // Either block may win. The loser must be measured against the winner's tip, hence "tip #2"
    // for a block that fitted when it was built.
    const auto& loser = outcomes[0] == "accepted" ? rival : first;
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(),
                        "Incorrect height in block: height #2 (tip #2), hash " + loser->getHash()),
              outcomes.end());
    EXPECT_EQ(committed.size(), 1u);
}

TEST_P(MainBlockServiceTest, BuildingNeedsTheNodesProducerStateAndSync) {
    // While the node is still syncing its tip may be behind, so both kinds of block building have
    // to refuse.
    ledger->node.syncStatus.status = SyncStatus::PROCESSING;
    EXPECT_THROW(build(), SynchronizationException);
    EXPECT_THROW(manager().createGenesisBlock(), SynchronizationException);
}

VELMORA_INSTANTIATE_DB_TEST(MainBlockServiceTest);

}  // namespace
}  // namespace velmora::test
