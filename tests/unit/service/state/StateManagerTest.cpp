/*
 * Checks the manager that turns working-set changes into committed rows and reads them back. The
 * usual path is to seed rows with store(), change them through the manager, call commitPool() and
 * compare the stored row. Committing a list replaces the row of each address in it, while
 * committing a single state keeps its row, so ids behave differently in the two cases. Direct
 * calls to commit and deleteAll are made with the chain lock held for writing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service/state/StateWorld.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/exception/NotFoundException.h"

namespace velmora {
namespace {

const std::string kA = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kB = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
const std::string kWallet = "0x1111111111111111111111111111111111111111";
const std::string kKey = "02" + std::string(64, 'a');

class StateManagerTest : public test::StateWorld {
protected:
    // Counts rows of all state kinds together. The cast is there because db() is reached through a
    // non-const fixture.
    int64_t rows() const { return StateRepo(const_cast<StateManagerTest*>(this)->db()).count(); }
};

TEST_P(StateManagerTest, CommitReplacesTheRowOfEveryChangedAddress) {
    store(account(kA, "10", 0));
    const int64_t oldId = manager->getByAddress(kA)->getId();
    manager->updateWalletBalanceByAddress(kA, Decimal::parse("-2.5"));
    manager->applyNonce(kA, 0);
    commitPool();
    auto row = std::dynamic_pointer_cast<const AccountState>(manager->getByAddress(kA));
    ASSERT_NE(row, nullptr);
    // 10 - 2.5, printed with the eight decimals a stored balance carries.
    EXPECT_EQ(row->getBalance().toPlainString(), "7.50000000");
    EXPECT_EQ(row->getNonce(), 1);
    EXPECT_GT(row->getId(), oldId);
    EXPECT_TRUE(StateManager::verify(*row));
    EXPECT_EQ(rows(), 1);
    // The working set is kept after a commit.
    EXPECT_EQ(pool->size(), 1u);
    store();  // an empty commit changes nothing
    EXPECT_EQ(rows(), 1);
}

TEST_P(StateManagerTest, CommitInsertsInAscendingAddressOrder) {
    std::vector<std::string> addresses = {kB, "token:z", kA, kKey, "tokbal:t:" + kA};
    std::vector<std::shared_ptr<const State>> states = {account(kB, "1"), token("z", kWallet, 1, 0), account(kA, "1"),
                                                        promoter(kKey, kWallet, 1), holding("t", kA, 1)};
    {
        WriteGuard write(*ledger->chainLock);
        manager->commit(states);
    }
    // Plain byte order gives the promoter key ("02"), kA ("0x5"), kB ("0x8"), then "tokbal:"
    // before "token:", because 'b' sorts before 'e'. The ids must rise in exactly this order,
    // although the commit was given another one.
    std::sort(addresses.begin(), addresses.end());
    int64_t previous = 0;
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        const int64_t id = manager->getByAddress(address)->getId();
        EXPECT_GT(id, previous);
        previous = id;
    }
    // One commit may hold an address only once; two states for kA are refused, as neither could be
    // picked as the right one.
    EXPECT_THROW(store(account(kA, "1"), account(kA, "2")), std::invalid_argument);
}

TEST_P(StateManagerTest, ExitedPromoterIsStoredOnce) {
    store(promoter(kKey, kWallet, 1));
    manager->exitPromoter(kKey);
    EXPECT_TRUE(manager->isValidatorWallet(kWallet));
    commitPool();
    auto all = manager->allPromoterStates();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all.front()->getExited());
}

TEST_P(StateManagerTest, GetByAddressIsExactAndCommitted) {
    store(account(kA, "1"), token("tok", kWallet, 5, 0));
    EXPECT_EQ(manager->getByAddress("token:tok")->kind(), StateKind::TOKEN);
    const std::string checksum = "0x52908400098527886E0F7030069857D2E4169EE7";
    // Written out instead of EXPECT_THROW because the message is checked too: it must repeat the
    // address as the caller spelled it.
    try {
        manager->getByAddress(checksum);
        FAIL();
    } catch (const NotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "State with address " + checksum + " not found");
    }
    manager->updateWalletBalanceByAddress(kB, Decimal::parse("1"));
    EXPECT_THROW(manager->getByAddress(kB), NotFoundException);
}

TEST_P(StateManagerTest, AllTokenStatesListsTokensBeforeBalances) {
    store(holding("t", kA, 1), token("t", kWallet, 5, 1), holding("t", kB, 0));
    auto all = manager->allTokenStates();
    ASSERT_EQ(all.size(), 3u);
    // The balances have the lower ids, since "tokbal:" sorts before "token:" on insert, so this
    // order comes from the kind and not from the row id.
    EXPECT_EQ(all[0]->kind(), StateKind::TOKEN);
    EXPECT_EQ(all[1]->kind(), StateKind::TOKEN_BALANCE);
    EXPECT_EQ(all[2]->kind(), StateKind::TOKEN_BALANCE);
}

TEST_P(StateManagerTest, VerifyFollowsTheWorkingSetHash) {
    auto state = account(kA, "1");
    EXPECT_TRUE(StateManager::verify(*state));
    // A setter leaves the stored hash as it was, so the state no longer verifies until
    // pool->update recomputes the hash on this same object.
    state->setBalance(Decimal::parse("2"));
    EXPECT_FALSE(StateManager::verify(*state));
    pool->update(state);
    EXPECT_TRUE(StateManager::verify(*state));
}

TEST_P(StateManagerTest, DeleteAllLeavesAnEmptyLedger) {
    store(account(kA, "4", 3), promoter(kKey, kWallet, 1));
    {
        WriteGuard write(*ledger->chainLock);
        manager->deleteAll();
    }
    // An address without a row reads as balance 0 and nonce 0, whereas a missing promoter reads as
    // null.
    EXPECT_EQ(manager->walletBalanceByAddress(kA).signum(), 0);
    EXPECT_EQ(manager->nonceByAddress(kA), 0);
    EXPECT_EQ(manager->findPromoter(kKey), nullptr);
    EXPECT_EQ(rows(), 0);
}

TEST_P(StateManagerTest, ASingleStateCommitInsertsThenOverwritesItsRow) {
    auto state = account(kA, "1");
    WriteGuard write(*ledger->chainLock);
    manager->commit(*state);
    // The commit writes the generated id back into the caller's object, and the second commit uses
    // it to overwrite the same row.
    const int64_t id = state->getId();
    EXPECT_GT(id, 0);
    state->setNonce(4);
    manager->commit(*state);
    EXPECT_EQ(state->getId(), id);
    EXPECT_EQ(manager->nonceByAddress(kA), 4);
    EXPECT_EQ(rows(), 1);
}

VELMORA_INSTANTIATE_DB_TEST(StateManagerTest);

}  // namespace
}  // namespace velmora
