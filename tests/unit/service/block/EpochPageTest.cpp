/*
 * Checks how the main blocks of an epoch are read back in pages, as a whole and as a stream, and
 * which blocks then carry transactions, receipts and states. The blocks come from the node's own
 * create and add path instead of bare rows, because the reads need real contents. commitNext grows
 * the chain from height 2, and the cases compare the heights returned and look for state lists
 * with carriesStates.
 */
#include <gtest/gtest.h>

#include "service/block/BlockWorld.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/block/MainBlockService.h"
#include "velmora/service/state/StateManager.h"

namespace velmora::test {
namespace {

// A single-anchor chain (every slot is A's) whose epoch 1 holds main blocks built and committed by the node.
class EpochPageTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        // The return in the base SetUp leaves only that method, so the check is repeated before
        // the ledger, null in that case, is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed({&keyA()});
    }
    // Order matters: the clock moves to the next slot, the transfer enters the pool with the
    // sender's current nonce, and only then is the block created, so that it can pick the transfer
    // up. The add makes it the tip for the next call.
    std::shared_ptr<MainBlock> commitNext(bool withTransfer) {
        clock().advance(15000);
        if (withTransfer)
            ledger->pendTransfer(userKey(), ledger->ctx.stateManager->nonceByAddress(userKey().address()), "1");
        auto block = ledger->ctx.blockManager->createMainBlock();
        ledger->ctx.blockManager->add(block);
        return block;
    }
    static std::vector<int64_t> heights(const std::vector<std::shared_ptr<MainBlock>>& blocks) {
        std::vector<int64_t> out;
        for (const auto& b : blocks) out.push_back(b->getHeight());
        return out;
    }
    static bool carriesStates(const MainBlock& b) {
        return !b.getAccountStateList().empty() || !b.getPromoterStateList().empty();
    }
    BlockManager& manager() { return *ledger->ctx.blockManager; }
};

TEST_P(EpochPageTest, FullPageAtTheTipCarriesTransactionsReceiptsAndTheCurrentStates) {
    commitNext(true);   // height 2
    commitNext(false);  // height 3
    auto page = manager().mainBlocksPage(1, SyncMode::FULL, 0, 2);
    // The top is where the epoch ends, genesis height 1 plus 3 main blocks, although the chain has
    // only reached height 3.
    EXPECT_EQ(page.epochTop, 4);
    ASSERT_EQ(heights(page.blocks), (std::vector<int64_t>{2, 3}));
    const MainBlock& first = *page.blocks[0];
    const MainBlock& last = *page.blocks[1];
    EXPECT_EQ(first.getRewardTxList().size(), 1u);
    EXPECT_EQ(first.getTransferTxList().size(), 1u);
    // One receipt for the reward and one for the transfer; the block at height 3 has just the
    // reward's.
    EXPECT_EQ(first.getReceipts().size(), 2u);
    EXPECT_TRUE(first.getPromoterTxList().empty());
    EXPECT_FALSE(carriesStates(first));
    EXPECT_TRUE(last.getTransferTxList().empty());
    EXPECT_EQ(last.getReceipts().size(), 1u);
    // States describe the ledger as it is now, so they are attached to the tip block and not to
    // the earlier one.
    EXPECT_EQ(last.getAccountStateList().size(), ledger->ctx.stateManager->allAccountStates().size());
    EXPECT_EQ(last.getPromoterStateList().size(), 1u);

    // The light mode drops transactions and receipts but keeps the states on the tip block.
    auto light = manager().mainBlocksPage(1, SyncMode::LIGHT, 0, 2);
    ASSERT_EQ(heights(light.blocks), (std::vector<int64_t>{2, 3}));
    EXPECT_TRUE(light.blocks[0]->getRewardTxList().empty());
    EXPECT_TRUE(light.blocks[0]->getReceipts().empty());
    EXPECT_FALSE(carriesStates(*light.blocks[0]));
    EXPECT_TRUE(light.blocks[1]->getReceipts().empty());
    EXPECT_TRUE(carriesStates(*light.blocks[1]));
}

TEST_P(EpochPageTest, WindowsBelowBoundsAndAboveFloors) {
    commitNext(false);
    commitNext(false);
    // The third argument is an exclusive upper bound, with 0 for none. Below 3 leaves height 2,
    // which is not the tip and so goes without states; below 2 nothing is left, yet epochTop is
    // still reported.
    auto below = manager().mainBlocksPage(1, SyncMode::FULL, 3, 2);
    EXPECT_EQ(heights(below.blocks), std::vector<int64_t>{2});
    EXPECT_FALSE(carriesStates(*below.blocks[0]));
    auto bottom = manager().mainBlocksPage(1, SyncMode::FULL, 2, 2);
    EXPECT_TRUE(bottom.blocks.empty());
    EXPECT_EQ(bottom.epochTop, 4);
    // The last argument is an exclusive floor: above 2 leaves height 3.
    EXPECT_EQ(heights(manager().mainBlocksPage(1, SyncMode::LIGHT, 0, 10, 2).blocks), std::vector<int64_t>{3});
    // A limit of 0 still yields one block, the highest, which shows that a page is filled from the
    // top down.
    EXPECT_EQ(heights(manager().mainBlocksPage(1, SyncMode::LIGHT, 0, 0).blocks), std::vector<int64_t>{3});
    auto none = manager().mainBlocksPage(9, SyncMode::FULL, 0, 2);
    EXPECT_EQ(none, (MainBlockService::EpochPage{{}, 0}));
    EXPECT_EQ(none.toString(), "EpochPage(blocks=[], epochTop=0)");
}

TEST_P(EpochPageTest, AnEpochBehindTheTipGoesWithoutStatesExceptInTheWholeEpochRead) {
    // Fills the epoch with heights 2, 3 and 4, the transfer being in the block at 3.
    for (int i = 0; i < 3; ++i) commitNext(i == 1);
    clock().advance(15000);
    ASSERT_TRUE(manager().isGenesisBlockRequired());
    // The genesis block at height 5 becomes the tip, so epoch 1 no longer ends at the current
    // state.
    manager().add(manager().createGenesisBlock());
    auto page = manager().mainBlocksPage(1, SyncMode::FULL, 0, 10);
    ASSERT_EQ(heights(page.blocks), (std::vector<int64_t>{2, 3, 4}));
    for (const auto& b : page.blocks) EXPECT_FALSE(carriesStates(*b));

    auto whole = manager().mainBlocksByEpochIndex(1, SyncMode::FULL);
    ASSERT_EQ(heights(whole), (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(whole[1]->getTransferTxList().size(), 1u);
    // Unlike the page above, the whole-epoch read attaches states to its last block even though
    // the tip has moved on.
    EXPECT_TRUE(carriesStates(*whole[2]));
    EXPECT_FALSE(carriesStates(*whole[1]));
    EXPECT_TRUE(manager().mainBlocksByEpochIndex(7, SyncMode::FULL).empty());

    std::vector<std::vector<int64_t>> chunks;
    // Chunks arrive in ascending order, and three blocks at a chunk size of 2 leave a short last
    // one. The heights are copied out within the callback, so no chunk is needed afterwards.
    ledger->ctx.mainBlockService->streamEpoch(
        1, SyncMode::LIGHT, [&](std::vector<std::shared_ptr<MainBlock>>&& chunk) { chunks.push_back(heights(chunk)); },
        2);
    EXPECT_EQ(chunks, (std::vector<std::vector<int64_t>>{{2, 3}, {4}}));
}

VELMORA_INSTANTIATE_DB_TEST(EpochPageTest);

}  // namespace
}  // namespace velmora::test
