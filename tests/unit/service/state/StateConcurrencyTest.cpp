/*
 * Stresses state reads while blocks are being committed. Balance and nonce advance in step, so
 * comparing them within one record exposes a mixed copy without knowing which block is in
 * progress. The main thread takes the chain lock, opens a transaction, refills the working set and
 * commits it; the readers loop until an atomic flag stops them and count what they find wrong.
 * Totals are checked after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/state/StateWorld.h"
#include "velmora/core/sync/VelmoraLock.h"

namespace velmora {
namespace {

// Eight threads read states (working set, store, snapshots) while one thread executes and commits blocks.
// Every record a reader sees is whole: its hash matches its fields. A block adds 1 to each balance, then
// advances each nonce; a current read waits for the block to end, so it sees both moved, while the working
// set may be read between the two steps.
class StateConcurrencyTest : public test::StateWorld {};

TEST_P(StateConcurrencyTest, ReadersSeeWholeRecordsWhileBlocksCommit) {
    const std::vector<std::string> addresses = {"0x00000000000000000000000000000000000000a1",
                                                "0x00000000000000000000000000000000000000a2",
                                                "0x00000000000000000000000000000000000000a3"};
    constexpr int kBlocks = 30;
    std::atomic<bool> done = false;
    std::atomic<int> faults = 0;
    std::atomic<long> reads = 0;

    auto whole = [&](const AccountState& s) {
        return StateManager::verify(s) && s.getBalance().compareTo(Decimal::of(s.getNonce())) == 0;
    };
    // Between the two steps the balance leads by exactly 1, for example 5 against a nonce of 4;
    // any other gap means the fields come from different updates.
    auto midBlock = [&](const AccountState& s) {
        const Decimal lead = s.getBalance().subtract(Decimal::of(s.getNonce()));
        return StateManager::verify(s) && (lead.isZero() || lead.compareTo(Decimal::of(1)) == 0);
    };

    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&, r] {
            // An exception leaving a thread function would call std::terminate, so it is turned
            // into a test failure here.
            try {
                while (!done.load()) {
                    const auto& address = addresses[static_cast<std::size_t>(r) % addresses.size()];
                    if (!whole(*accounts->currentState(address))) ++faults;
                    for (const auto& s : pool->stateList()) {
                        if (auto a = std::dynamic_pointer_cast<const AccountState>(s); a && !midBlock(*a)) ++faults;
                    }
                    if (auto pooled = std::dynamic_pointer_cast<const AccountState>(pool->get(address));
                        pooled && !midBlock(*pooled)) {
                        ++faults;
                    }
                    // These are two separate reads and a block may be committed between them, so
                    // they are checked for sign and not against each other.
                    const Decimal committed = manager->walletBalanceByAddress(address);
                    const int64_t nonce = manager->nonceByAddress(address);
                    if (committed.signum() < 0 || nonce < 0) ++faults;
                    ++reads;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++faults;
            }
        });
    }

    try {
        for (int block = 0; block < kBlocks; ++block) {
            WriteGuard guard(*ledger->chainLock);
            db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
                // Clearing makes each block build on committed state: block 4 finds balance 4 and
                // nonce 4 and leaves both at 5.
                pool->clear();
                for (const auto& address : addresses) {
                    manager->updateWalletBalanceByAddress(address, Decimal::of(1));
                    manager->applyNonce(address, block);
                }
                manager->commit(pool->stateList());
            });
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // Must be reached even after a failed block, hence the catch above: otherwise the readers
    // would loop forever and join would never return.
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(reads.load(), 0);
    for (const auto& address : addresses) {
        EXPECT_EQ(manager->nonceByAddress(address), kBlocks);
        EXPECT_EQ(manager->walletBalanceByAddress(address).compareTo(Decimal::of(kBlocks)), 0);
    }
}

VELMORA_INSTANTIATE_DB_TEST(StateConcurrencyTest);

}  // namespace
}  // namespace velmora
