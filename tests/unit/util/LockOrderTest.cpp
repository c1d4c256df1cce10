/*
 * Checks that taking locks against the fixed order of their ranks aborts the process with a
 * message naming both locks, and that permitted orders pass quietly. Most cases run a table of
 * lock sequences through takeInTurn(), which holds one LockOrderScope per lock. The last test goes
 * through Mutex and LockGuard instead. Forbidden sequences run as death tests, so the abort
 * happens in a child process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/util/LockOrder.h"
#include "velmora/util/Mutex.h"

namespace velmora {
namespace {

// Describes a lock for the tables without being one; a LockOrderScope made from it does the
// taking.
struct Lock {
    LockRank rank;
    const char* name;
    // Separates the two transactions, which share a rank: the chain lock may follow a read-only
    // one but not one that has written.
    bool written = false;
};

const Lock kConsensus{LockRank::CONSENSUS_HANDLER, "the consensus handler's lock"};
const Lock kDrip{LockRank::FAUCET_DRIP, "the faucet's drip lock"};
const Lock kChain{LockRank::CHAIN, "the chain lock"};
const Lock kReadOnly{LockRank::DATABASE_TRANSACTION, "a read-only database transaction"};
const Lock kWritten{LockRank::DATABASE_TRANSACTION, "a read-write database transaction", true};

// Takes the locks in turn (each a distinct one) and holds them all until it returns.
void takeInTurn(const std::vector<Lock>& locks) {
    // LockOrderScope objects sit behind pointers so that growth of the vector moves the pointers
    // and leaves the scopes in place.
    std::vector<std::unique_ptr<LockOrderScope>> held;
    // Sized once before the loop, so the address of each element is stable and gives its scope a
    // distinct identity.
    std::vector<int> ids(locks.size());
    for (std::size_t i = 0; i < locks.size(); ++i) {
        held.push_back(std::make_unique<LockOrderScope>(locks[i].rank, locks[i].name, &ids[i], locks[i].written));
    }
    while (!held.empty()) held.pop_back();
}

// Skipping in SetUp() also skips the test body, so a build without the check reports these tests
// as skipped rather than failed.
class LockOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kCheckLockOrder) GTEST_SKIP() << "the lock-order check is compiled out of this build";
        // This style runs the test binary afresh for each death test instead of continuing in a
        // bare fork, which matters when other threads exist.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(LockOrderTest, TakingALockAgainstTheOrderAborts) {
    struct Case {
        std::vector<Lock> locks;  // the last one breaks the order
        std::string message;
    };
    // In the last row the read-only transaction conflicts with the drip lock too, as the row
    // before it shows, yet the message names the chain lock, which was taken first.
    const std::vector<Case> cases = {
        {{kDrip, kConsensus}, "the consensus handler's lock taken while holding the faucet's drip lock"},
        {{kChain, kDrip}, "the faucet's drip lock taken while holding the chain lock"},
        {{kChain, kConsensus}, "the consensus handler's lock taken while holding the chain lock"},
        {{kWritten, kChain}, "the chain lock taken while holding a read-write database transaction"},
        {{kConsensus, kWritten, kChain}, "the chain lock taken while holding a read-write database transaction"},
        {{kReadOnly, kConsensus}, "the consensus handler's lock taken while holding a read-only database transaction"},
        {{kReadOnly, kDrip}, "the faucet's drip lock taken while holding a read-only database transaction"},
        {{kChain, kReadOnly, kWritten, kDrip}, "the faucet's drip lock taken while holding the chain lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The second argument is a regular expression matched against the child's error output.
        EXPECT_DEATH(takeInTurn(c.locks), "lock order violated: " + c.message);
    }
}

TEST_F(LockOrderTest, TakingLocksInTheOrderPasses) {
    const std::vector<std::vector<Lock>> cases = {
        {kConsensus, kChain, kWritten},
        {kDrip, kChain, kReadOnly, kWritten},
        {kConsensus, kDrip, kChain, kWritten},
        // A transaction that only read cannot hold up the chain lock's holder.
        {kReadOnly, kChain},
        // Two ledgers' chain locks, and a transaction begun inside another (REQUIRES_NEW).
        {kChain, kChain, kWritten, kWritten},
    };
    // There is nothing to compare: a sequence wrongly refused would abort the whole test program.
    for (const auto& locks : cases) takeInTurn(locks);
}

// The inner braces end the chain and transaction scopes early. Were either still counted, the drip
// lock after the chain lock, or the chain lock after a written transaction, would abort.
TEST_F(LockOrderTest, AReleasedLockNoLongerCounts) {
    int chain = 0;
    int written = 0;
    { const LockOrderScope holdChain(kChain.rank, kChain.name, &chain); }
    const LockOrderScope drip(kDrip.rank, kDrip.name, &chain);
    { const LockOrderScope tx(kWritten.rank, kWritten.name, &written, true); }
    const LockOrderScope holdChain(kChain.rank, kChain.name, &chain);
}

TEST_F(LockOrderTest, RankedMutexesAreChecked) {
    // Ranked mutexes carry their rank and name, so LockGuard needs nothing extra to be checked.
    Mutex consensus(LockRank::CONSENSUS_HANDLER, "the consensus handler's lock");
    Mutex drip(LockRank::FAUCET_DRIP, "the faucet's drip lock");
    {
        LockGuard outer(consensus);
        LockGuard inner(drip);
    }
    EXPECT_DEATH(
        {
            LockGuard outer(drip);
            LockGuard inner(consensus);
        },
        "lock order violated: the consensus handler's lock taken while holding the faucet's drip lock");
    // Leaf mutexes are not ranked: any order among them, and a ranked lock after one let go.
    Mutex leaf;
    { LockGuard hold(leaf); }
    LockGuard again(consensus);
}

}  // namespace
}  // namespace velmora
