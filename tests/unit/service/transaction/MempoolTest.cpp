/*
 * Fills the pool of unconfirmed transactions, or the tables of confirmed ones, directly through
 * the repositories and then checks what the transaction manager and the janitor remove, count or
 * log. Time is fixed at kNow, passed as an argument or set on the ledger's clock, so expiry is
 * exact to the millisecond. The janitor tests reach the same eviction through sweep, called
 * directly or by the scheduler. The last tests compute throughput from stored blocks and their
 * transaction counts.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <chrono>
#include <thread>

#include "service/transaction/TxWorld.h"
#include "velmora/component/core/MempoolJanitor.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

const std::string kAlice = "0xaaaa000000000000000000000000000000000001";
const std::string kBob = "0xbbbb000000000000000000000000000000000002";
constexpr int64_t kNow = 1'800'000'000'000;
// Taken from the janitor, so that direct evictExpired calls and sweeps share one age limit.
constexpr int64_t kTtl = MempoolJanitor::MAX_AGE_MS;

class MempoolTest : public test::TxWorld {
protected:
    // Saves straight to the repository, without the checks of a submission, so nonce gaps and
    // absurd timestamps are possible. The hash joins the first six characters of the sender, the
    // nonce and an x for exits: "0xaaaa-7x". Senders in one test must therefore differ within
    // those six characters.
    std::string pending(const std::string& sender, int64_t nonce, int64_t timestamp, bool exit = false) {
        const std::string hash = sender.substr(0, 6) + "-" + std::to_string(nonce) + (exit ? "x" : "");
        std::shared_ptr<UnconfirmedTransaction> tx;
        if (exit) {
            tx = std::make_shared<UnconfirmedExitPromoterTx>(timestamp, Decimal::parse("0.01"), sender, hash, "s", "pk",
                                                             "02ab");
        } else {
            tx = std::make_shared<UnconfirmedTransferTx>(timestamp, Decimal::parse("0.01"), sender, hash, "s", "pk",
                                                         Decimal::parse("1"), kBob);
        }
        tx->setNonce(nonce);
        uRepo->save(*tx);
        return hash;
    }
    bool has(const std::string& hash) { return uRepo->findOneByHash(hash) != nullptr; }

    // As a fixture member it outlives the janitors, which are locals of the tests and hold on to
    // it.
    TaskScheduler scheduler;  // the janitors' runs
};

TEST_P(MempoolTest, ExpiryTakesTheLaterNoncesOfAnySenderKind) {
    EXPECT_EQ(txManager->evictExpired(kTtl, kNow), 0);  // empty pool
    const auto n5 = pending(kAlice, 5, kNow);
    // One millisecond over the limit. Its eviction pulls out nonce 7 too, though that is fresh,
    // since a later nonce can't apply across the gap; nonce 5 comes before it and stays.
    const auto n6 = pending(kAlice, 6, kNow - kTtl - 1);
    const auto n7 = pending(kAlice, 7, kNow, true);    // another kind, same nonce run
    const auto exact = pending(kBob, 0, kNow - kTtl);  // exactly as old as the ttl: stays
    const auto future = pending(kBob, 1, kNow + 10 * kTtl);
    // Subtracting this timestamp from the current time would overflow int64_t, yet the entry must
    // count as expired.
    const auto ancient = pending("0xcccc", 0, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(txManager->evictExpired(kTtl, kNow), 3);
    EXPECT_TRUE(has(n5));
    EXPECT_FALSE(has(n6));
    EXPECT_FALSE(has(n7));
    EXPECT_TRUE(has(exact));
    EXPECT_TRUE(has(future));
    EXPECT_FALSE(has(ancient));
    EXPECT_EQ(txManager->evictExpired(kTtl, kNow), 0);
}

TEST_P(MempoolTest, PruneDropAndEmpty) {
    // The next expected nonces are 4 for kAlice and 0 for kBob, so 0 to 3 of kAlice are stale and
    // kBob loses nothing.
    store(account(kAlice, "1", 4), account(kBob, "1", 0));
    std::vector<std::string> alice;
    for (int64_t n = 0; n < 6; ++n) alice.push_back(pending(kAlice, n, kNow));
    const auto bob = pending(kBob, 0, kNow);
    {
        WriteGuard write(*ledger->chainLock);
        // A sender listed twice must do no harm.
        txManager->pruneStaleUnconfirmed({kAlice, kBob, kAlice});
    }
    for (int64_t n = 0; n < 6; ++n) EXPECT_EQ(has(alice[n]), n >= 4) << n;
    EXPECT_TRUE(has(bob));

    {
        WriteGuard write(*ledger->chainLock);
        // Dropping an unknown hash has no effect.
        txManager->dropUnconfirmed("not-pending");
        txManager->dropUnconfirmed(bob);
    }
    EXPECT_FALSE(has(bob));
    // Nonces 4 and 5 of kAlice are left.
    EXPECT_EQ(txManager->mempoolSize(), 2);
    txManager->deleteUnTx();
    EXPECT_EQ(txManager->mempoolSize(), 0);
}

TEST_P(MempoolTest, DeleteBlockTransactionsByHeight) {
    auto b1 = storedBlock(1);
    auto b2 = storedBlock(2);
    for (auto [block, hash] : {std::pair{b1, "one"}, std::pair{b2, "two"}}) {
        RewardTx r(1, Decimal(), treasury(), hash, "s", "pk", Decimal::parse("1"), kAlice, block);
        rewardRepo->save(r);
    }
    // The argument is a list of heights. The transaction in block 2 must survive.
    txManager->deleteBlockTransactions({1});
    EXPECT_EQ(txManager->count(), 1);
    EXPECT_EQ(txManager->rewardTxByBlock(*b2)->getHash(), "two");
}

TEST_P(MempoolTest, JanitorSweepLogsWhatItDid) {
    auto sink = test::captureLogger("MempoolJanitor");
    ledger->clock->setFixed(kNow);
    MempoolJanitor janitor(*txManager, scheduler, std::chrono::milliseconds(5));
    janitor.sweep();
    // A sweep that evicts nothing stays silent, but it still counts as a run in the total of 2
    // checked below.
    EXPECT_TRUE(sink->lines().empty());
    pending(kAlice, 0, kNow - kTtl - 1);
    pending(kAlice, 1, kNow);
    janitor.sweep();
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(sink->lines()[0].level, spdlog::level::info);
    EXPECT_EQ(sink->lines()[0].text, "Mempool janitor evicted 2 expired pending transaction(s)");
    EXPECT_EQ(janitor.runs(), 2);
    // The spdlog registry is shared by the whole process, so the captured logger is removed before
    // another test uses the name.
    spdlog::drop("MempoolJanitor");
}

TEST_P(MempoolTest, JanitorRunsOnItsOwnAndStopsPromptly) {
    ledger->clock->setFixed(kNow);
    const auto old = pending(kAlice, 0, kNow - kTtl - 1);
    MempoolJanitor janitor(*txManager, scheduler, std::chrono::milliseconds(5));
    janitor.start();
    janitor.start();  // once only
    // Real time is used here because the ledger's clock is fixed. The limit turns a janitor that
    // doesn't run into a failed check instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (janitor.runs() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    janitor.stop();
    janitor.stop();
    EXPECT_GE(janitor.runs(), 3);
    EXPECT_FALSE(has(old));
    const auto after = janitor.runs();
    // Six periods of 5 ms, enough for a run that survived stop to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(janitor.runs(), after);

    // A long delay is cut short by stop.
    MempoolJanitor idle(*txManager, scheduler);
    idle.start();
    idle.stop();
    // Zero runs also shows that start waits for the delay before its first sweep.
    EXPECT_EQ(idle.runs(), 0);
}

TEST_P(MempoolTest, JanitorFailureIsLoggedNotThrown) {
    auto sink = test::captureLogger("MempoolJanitor");
    // A ledger that lost a table makes the pool read fail.
    db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "drop table unconfirmed_transfer_tx"; });
    MempoolJanitor janitor(*txManager, scheduler);
    janitor.sweep();
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(sink->lines()[0].level, spdlog::level::warn);
    EXPECT_EQ(sink->lines()[0].text.rfind("Mempool janitor failed: ", 0), 0u);
    spdlog::drop("MempoolJanitor");
}

// The two vectors run in parallel: entry i of txsPerBlock belongs to entry i of blocks.
struct ThroughputCase {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> blocks;  // height, timestamp
    std::vector<int> txsPerBlock;                     // rewards included
    const char* expected;
};

TEST_P(MempoolTest, Throughput) {
    // The rate is (transactions - blocks) / (time from first to last block + one slot). With one
    // block of 4 transactions this is 3 / 15 s = 0.2000; with blocks 30 s apart and 6 transactions
    // it is 4 / 45 s = 0.0889.
    consensus.setTimeSlotDuration(12000);  // the settings' 15 s slot period
    consensus.setTimeSlotInterval(3000);
    const std::vector<ThroughputCase> cases = {
        {"no block", {}, {}, "0.0000"},
        {"only height 0", {{0, 0}}, {5}, "0.0000"},
        {"tip at 1 with reward and three transfers", {{0, 0}, {1, 100000}}, {0, 4}, "0.2000"},
        {"only rewards", {{1, 0}, {2, 15000}}, {1, 1}, "0.0000"},
        {"tip before the first block by more than a slot", {{1, 100000}, {2, 70000}}, {3, 3}, "0.0000"},
        {"missing heights are not counted", {{1, 0}, {3, 30000}}, {3, 3}, "0.0889"},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Transactions go before the blocks they refer to.
        txRepo->deleteAll();
        mainRepo->deleteAll();
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            // A timestamp of 0 is stored as 1; the millisecond doesn't show in four decimals.
            auto block = storedBlock(c.blocks[i].first, c.blocks[i].second ? c.blocks[i].second : 1);
            for (int t = 0; t < c.txsPerBlock[i]; ++t) {
                // The rows are rewards throughout, so the subtraction is one per block and doesn't
                // look at the kind.
                RewardTx r(1, Decimal(), treasury(), fmt::format("t{}", ++id), "s", "pk", Decimal::parse("1"), kAlice,
                           block);
                rewardRepo->save(r);
            }
        }
        EXPECT_EQ(txManager->producingPerSecond().toPlainString(), c.expected);
    }
}

TEST_P(MempoolTest, ThroughputWorkedExampleWindow) {
    consensus.setTimeSlotDuration(12000);
    consensus.setTimeSlotInterval(3000);
    // Tip 1000, window from 901 (1,485,000 ms before the tip), 100 blocks, 250 transactions: 0.1000.
    int64_t id = 0;
    for (int64_t h = 880; h <= 1000; ++h) {
        auto block = storedBlock(h, 10'000'000 + (h - 901) * 15000);
        // Heights 901 to 950 give 150 transactions and 951 to 1000 give 100. Less 100 rewards,
        // that is 150 over 1500 s. The 7 per block below 901 expose a window that reaches too far:
        // starting at 900 would give 156 / 1515 s = 0.1030.
        const int txs = h < 901 ? 7 : (h <= 950 ? 3 : 2);
        for (int t = 0; t < txs; ++t) {
            RewardTx r(1, Decimal(), treasury(), fmt::format("w{}", ++id), "s", "pk", Decimal::parse("1"), kAlice,
                       block);
            rewardRepo->save(r);
        }
    }
    EXPECT_EQ(txManager->producingPerSecond().toPlainString(), "0.1000");
}

VELMORA_INSTANTIATE_DB_TEST(MempoolTest);

}  // namespace
}  // namespace velmora
