/*
 * Checks BlockManager against a real test ledger: tip and neighbour lookups, paging, corruption
 * reports and the adding of blocks. A case starts from an empty ledger or from the seeded pair
 * (main block at height 0, genesis block at height 1), puts bare rows on top through the Ledger
 * helpers and then queries the manager. Failures are compared by their exact text through errorOf,
 * and log output is read back from a ring buffer sink registered before the ledger is built.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "service/block/BlockWorld.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/block/MainBlockService.h"

namespace velmora::test {
namespace {

// Turns the outcome of a call into a string, so one EXPECT_EQ checks both that it threw and the
// exact message. Anything not derived from std::exception passes through and fails the test.
template <class F>
std::string errorOf(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class BlockManagerTest : public BlockWorld {
protected:
    void SetUp() override {
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        // Level and message without a time keep the lines comparable as whole strings; the
        // formatter still ends each one with a newline.
        sink->set_pattern("%l|%v");
        // register_logger throws when the name is taken, so a logger left under this name has to
        // go first. Registering before BlockWorld::SetUp means the name already leads to this sink
        // when the ledger is constructed.
        spdlog::drop("BlockManager");
        spdlog::register_logger(std::make_shared<spdlog::logger>("BlockManager", sink));
        BlockWorld::SetUp();
    }
    void TearDown() override {
        BlockWorld::TearDown();
        // Done after the ledger is gone, so the registry does not keep a logger that writes to
        // this test's sink.
        spdlog::drop("BlockManager");
    }
    BlockManager& manager() { return *ledger->ctx.blockManager; }
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

TEST_P(BlockManagerTest, EmptyLedger) {
    EXPECT_EQ(errorOf([&] { manager().lastBlock(); }), "The ledger holds no block");
    EXPECT_EQ(errorOf([&] { manager().avgProductionTime(); }), "The ledger holds no block");
    EXPECT_THROW(manager().lastMainBlock(), NotFoundException);
    EXPECT_EQ(errorOf([&] { manager().lastGenesisBlock(); }), "Last block not found");
    EXPECT_EQ(errorOf([&] { ledger->ctx.mainBlockService->lastBlock(); }), "Last block not found");
    EXPECT_EQ(manager().count(), 0);
    // The explicit height is needed: without a stored block there is no tip from which
    // storeGenesis could derive one.
    ledger->storeGenesis(GENESIS_TS, 1, {keyA().publicHex()}, 1);
    EXPECT_EQ(manager().avgProductionTime(), 0);  // genesis blocks only
}

// The tip and the current height span both kinds: the highest main block is at 0, yet the height
// is 1. The average is the 1000 ms between the two blocks over one height step.
TEST_P(BlockManagerTest, FreshlySeededLedger) {
    ledger->seed();
    auto tip = manager().lastBlock();
    EXPECT_EQ(tip->getHeight(), 1);
    EXPECT_NE(std::dynamic_pointer_cast<GenesisBlock>(tip), nullptr);
    EXPECT_EQ(ledger->ctx.mainBlockService->currentHeight(), 1);
    EXPECT_EQ(manager().count(), 2);
    EXPECT_EQ(manager().avgProductionTime(), GENESIS_TS - T0);
    EXPECT_EQ(manager().lastGenesisBlock()->getActivePromoters(),
              (std::vector<std::string>{keyA().publicHex(), keyB().publicHex(), keyC().publicHex()}));
}

// A lone block at height 0 has no height step to average over, so the result is 0 instead of a
// division by zero.
TEST_P(BlockManagerTest, AvgProductionTimeIsZeroForATipAtHeightZero) {
    ledger->storeHeader(T0, keyA(), 0);
    EXPECT_EQ(manager().avgProductionTime(), 0);
}

// The chain becomes main 0, genesis 1, main 2, main 3, genesis 4, main 5, with storeHeader and
// storeGenesis each taking the tip's height plus one.
TEST_P(BlockManagerTest, LookupsOverBothKinds) {
    ledger->seed();
    auto m2 = ledger->storeHeader(GENESIS_TS + 15000, keyA());
    auto m3 = ledger->storeHeader(GENESIS_TS + 30000, keyB());
    auto g4 = ledger->storeGenesis(GENESIS_TS + 45000, 2, {keyA().publicHex()});
    auto m5 = ledger->storeHeader(GENESIS_TS + 60000, keyA());
    auto zero = manager().lastMainBlock();
    // Replaces the main block at height 5 by the one at height 0, the lower end for the neighbour
    // lookups below.
    zero = ledger->ctx.mainBlockRepo->findTopByOrderByHeightAsc();
    auto g1 = manager().findGenesisBlockByEpochIndex(1);

    EXPECT_EQ((*manager().findByHash(g4->getHash()))->getHeight(), 4);
    EXPECT_FALSE(manager().findByHash("feed").has_value());
    EXPECT_EQ(errorOf([&] { manager().mainBlockByHash("feed"); }), "Block feed not found");
    EXPECT_EQ(errorOf([&] { manager().genesisBlockByHash("feed"); }), "Block feed not found");
    // Each service knows its own kind only.
    EXPECT_EQ(errorOf([&] { manager().previousMainBlock(g4->getHash()); }), "Block " + g4->getHash() + " not found");
    EXPECT_EQ(errorOf([&] { manager().nextGenesisBlock(m3->getHash()); }), "Block " + m3->getHash() + " not found");
    // Neighbours skip the other kind.
    EXPECT_EQ(manager().previousMainBlock(m5->getHash())->getHeight(), 3);
    EXPECT_EQ(manager().nextMainBlock(m3->getHash())->getHeight(), 5);
    EXPECT_EQ(manager().nextMainBlock(zero->getHash())->getHeight(), 2);  // the least height above
    EXPECT_EQ(manager().nextGenesisBlock(g1->getHash())->getHeight(), 4);
    // The wording tells two failures apart: "Block X not found" means the given hash is unknown to
    // that service, "Block before X" that the hash was found but has no neighbour on that side.
    EXPECT_EQ(errorOf([&] { manager().previousMainBlock(zero->getHash()); }),
              "Block before " + zero->getHash() + " not found");
    EXPECT_EQ(errorOf([&] { manager().previousGenesisBlock(g1->getHash()); }),
              "Block before " + g1->getHash() + " not found");
    EXPECT_EQ(errorOf([&] { manager().nextMainBlock(m5->getHash()); }), "Block after " + m5->getHash() + " not found");
    // The bound is exclusive: height 4 is itself a genesis block, yet the answer is the one at
    // height 1. From 5 it is the one at 4, and below 1 there is none.
    EXPECT_EQ(manager().previousGenesisBlockByHeight(4)->getEpochIndex(), 1);
    EXPECT_EQ(manager().previousGenesisBlockByHeight(5)->getEpochIndex(), 2);
    EXPECT_EQ(errorOf([&] { manager().previousGenesisBlockByHeight(1); }), "Previous block by height 1 not found");
    // An unknown epoch gives null here, whereas the lookups by hash above throw.
    EXPECT_EQ(manager().findGenesisBlockByEpochIndex(3), nullptr);
    EXPECT_EQ(manager().count(), 6);

    // Unsorted input with a duplicate 4 and an unknown 99 comes back ascending, one block per
    // stored height.
    auto blocks = manager().allByHeightIn({5, 1, 4, 2, 4, 99});
    std::vector<int64_t> heights;
    for (const auto& b : blocks) heights.push_back(b->getHeight());
    EXPECT_EQ(heights, (std::vector<int64_t>{1, 2, 4, 5}));
    EXPECT_TRUE(manager().allByHeightIn({}).empty());

    auto page = manager().mainBlocks(AppPageRequest(0, 2, {"height"}, SortDirection::DESC));
    // The total counts the main blocks at 0, 2, 3 and 5, not just the two on the page.
    EXPECT_EQ(page.total, 4);
    ASSERT_EQ(page.content.size(), 2u);
    EXPECT_EQ(page.content[0]->getHeight(), 5);
    EXPECT_EQ(manager().genesisBlocks(AppPageRequest(0, 10)).total, 2);
}

TEST_P(BlockManagerTest, AtEqualHeightsTheMainBlockIsTheTipAndComesFirst) {
    ledger->seed();
    auto main = ledger->storeHeader(GENESIS_TS + 15000, keyA(), 2);
    // Without the explicit height this block would land at 3, above the main block just stored.
    ledger->storeGenesis(GENESIS_TS + 15000, 2, {keyA().publicHex()}, 2);
    EXPECT_EQ(manager().lastBlock()->getHash(), main->getHash());
    auto both = manager().allByHeightIn({2});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<MainBlock>(both[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<GenesisBlock>(both[1]), nullptr);
}

// An empty list latches nothing. The first non-empty report fixes the reason and the later one
// does not replace it; the text takes the first and last heights in the order given, hence 12..11.
// The count still being 2 shows that no row was removed.
TEST_P(BlockManagerTest, CorruptionReportsLatchAndDeleteNothing) {
    ledger->seed();
    manager().latchFailedHeights({});
    EXPECT_FALSE(ledger->ctx.chainIntegrity->isCorrupt());
    manager().latchFailedHeights({12, 10, 11});
    manager().latchFailedHeights({10, 11, 12});
    EXPECT_EQ(ledger->ctx.chainIntegrity->reason(), "blocks at heights 12..11 failed validation / are on a dead fork");
    EXPECT_EQ(manager().count(), 2);
}

TEST_P(BlockManagerTest, RemoveEpochReportsTheEpochRange) {
    ledger->seed();
    manager().latchFailedEpoch(*manager().lastGenesisBlock());
    // Exists in memory only, so the report has to work from the object passed in and not from a
    // stored row.
    GenesisBlock later(GENESIS_TS, 5, "p", "h", "", "", 2, {keyA().publicHex()}, 1);
    manager().latchFailedEpoch(later);
    auto logged = sink->last_formatted();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "error|Error Validating Epoch 1  in range: [2, 3, 4]\n");
    EXPECT_EQ(logged[1], "error|Error Validating Epoch 2  in range: [5, 6, 7]\n");
    // Both reports were logged, but the integrity flag keeps the reason of the first.
    EXPECT_EQ(ledger->ctx.chainIntegrity->reason(), "blocks at heights 2..4 failed validation / are on a dead fork");
    EXPECT_EQ(manager().count(), 2);
}

// Claims to be a main block through kind() without being a MainBlock, so add can refuse it only by
// looking at the actual type.
class OtherBlock : public Block {
public:
    BlockKind kind() const override { return BlockKind::MAIN; }
    Bytes payload() const override { return {}; }
};

TEST_P(BlockManagerTest, AddRefusesAnotherKind) {
    EXPECT_EQ(errorOf([&] { manager().add(std::make_shared<OtherBlock>()); }), "Wrong type");
}

// Three main blocks fill the epoch, which makes a genesis block due at height 5. Whichever thread
// comes second must find it stored and return without an error, leaving 2 + 3 + 1 = 6 blocks.
TEST_P(BlockManagerTest, TwoThreadsAddingTheSameGenesisBlockStoreItOnce) {
    ledger->seed();
    for (int i = 0; i < 3; ++i) ledger->storeHeader(GENESIS_TS + 15000 * (i + 1), keyA());
    ASSERT_TRUE(manager().isGenesisBlockRequired());
    auto minted = manager().createGenesisBlock();
    std::atomic<int> failures{0};
    {
        // The jthreads join when this scope ends, so the checks below run after both adds have
        // finished.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                try {
                    // A copy per thread, so that the two adds share no mutable block.
                    manager().add(std::make_shared<GenesisBlock>(*minted));
                } catch (...) {
                    // An exception leaving a thread function would terminate the process, so it is
                    // counted instead.
                    ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(manager().lastGenesisBlock()->getHash(), minted->getHash());
    EXPECT_EQ(manager().count(), 6);
    EXPECT_FALSE(manager().isGenesisBlockRequired());
}

VELMORA_INSTANTIATE_DB_TEST(BlockManagerTest);

}  // namespace
}  // namespace velmora::test
