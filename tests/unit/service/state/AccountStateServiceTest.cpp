/*
 * Tests how account balances and nonces are read and changed through a working set that sits above
 * the stored rows. Updates land in the pool, currentState sees them at once, and the by-address
 * reads keep returning committed values until the pool is committed. The cases also fix the exact
 * error texts, the handling of upper-case addresses and the scale of stored amounts.
 */
#include <gtest/gtest.h>

#include "service/state/StateWorld.h"
#include "velmora/exception/ValidationException.h"

namespace velmora {
namespace {

const std::string kLower = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kUpper = "0x52908400098527886E0F7030069857D2E4169EE7";

class AccountStateServiceTest : public test::StateWorld {};

TEST_P(AccountStateServiceTest, UnknownAccountReadsAsZeroWithoutEnteringTheWorkingSet) {
    EXPECT_EQ(accounts->balanceByAddress(kLower).toPlainString(), "0");
    EXPECT_EQ(accounts->nonceByAddress(kLower), 0);
    auto a = accounts->currentState(kLower);
    auto b = accounts->currentState(kLower);
    EXPECT_EQ(a->getBalance().toPlainString(), "0");
    EXPECT_EQ(a->getNonce(), 0);
    // Compares the pointers: separate records mean that a caller changing one zero state cannot
    // affect another reader's.
    EXPECT_NE(a, b);  // two distinct zero records
    EXPECT_TRUE(manager->verify(*a));
    EXPECT_EQ(pool->size(), 0u);
}

TEST_P(AccountStateServiceTest, UpperCaseAddressNamesTheSameAccountAndMessagesQuoteItAsGiven) {
    accounts->updateBalanceByAddress(kUpper, Decimal::parse("5"));
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(accounts->currentState(kLower)->getBalance().toPlainString(), "5");
    // The pool entry is found under the lower-case form although the update used upper case, while
    // the error below repeats the caller's own spelling.
    EXPECT_EQ(pool->get(kLower)->getAddress(), kLower);
    try {
        accounts->updateBalanceByAddress(kUpper, Decimal::parse("-6"));
        FAIL();
    } catch (const ValidationException& e) {
        EXPECT_EQ(std::string(e.what()), "Insufficient balance for " + kUpper + ": 5 + -6 is negative");
        EXPECT_FALSE(e.getType().has_value());
    }
}

TEST_P(AccountStateServiceTest, ZeroAmountOnANewAccountIsCommittedAsAZeroRow) {
    // Even a change of zero puts the account into the working set, so the commit writes a row for
    // it; merely reading an unknown account does not.
    accounts->updateBalanceByAddress(kLower, Decimal::parse("0"));
    commitPool();
    auto row = manager->getByAddress(kLower);
    EXPECT_EQ(dynamic_cast<const AccountState&>(*row).getBalance().signum(), 0);
}

TEST_P(AccountStateServiceTest, DebitsAgainstAStoredBalance) {
    store(account(kLower, "12.5"));
    struct Case {
        const char* amount;
        const char* message;  // nullptr: accepted
        const char* after;
    } cases[] = {
        {"-12.5", nullptr, "0E-8"},
        {"-12.50000001",
         "Insufficient balance for 0x52908400098527886e0f7030069857d2e4169ee7: 12.50000000 + -12.50000001 is negative",
         "12.50000000"},
        {"-0.00000001", nullptr, "12.49999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        // Each case has to start from the stored 12.5; without clearing, the last debit would meet
        // the zero balance left by the first.
        pool->clear();
        if (c.message) {
            try {
                accounts->updateBalanceByAddress(kLower, Decimal::parse(c.amount));
                ADD_FAILURE() << "accepted";
            } catch (const ValidationException& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            // A refused debit leaves no entry behind, so the state read below is the stored one.
            EXPECT_EQ(pool->size(), 0u);
        } else {
            accounts->updateBalanceByAddress(kLower, Decimal::parse(c.amount));
        }
        EXPECT_EQ(accounts->currentState(kLower)->getBalance().toString(), c.after);
    }
}

TEST_P(AccountStateServiceTest, NonceAdvancesOncePerExecution) {
    // An unknown account expects nonce 0, and applying it moves the expectation to 1. The repeat
    // is therefore refused, and the refusal leaves the nonce at 1.
    accounts->applyNonce(kLower, 0);
    try {
        accounts->applyNonce(kLower, 0);
        FAIL();
    } catch (const ValidationException& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid nonce for " + kLower + ": expected 1, got 0");
        EXPECT_EQ(e.getType(), ExceptionType::INVALID_NONCE);
    }
    EXPECT_EQ(accounts->currentState(kLower)->getNonce(), 1);
}

TEST_P(AccountStateServiceTest, CommittedReadsIgnoreTheExecutionInProgressAndClearRestoresStoredRows) {
    store(account(kLower, "3", 7));
    accounts->updateBalanceByAddress(kLower, Decimal::parse("2"));
    accounts->applyNonce(kLower, 7);
    // The working state now holds 3 + 2 = 5 and nonce 8, yet these reads still give the stored
    // 3.00000000 and 7.
    EXPECT_EQ(accounts->balanceByAddress(kLower).toPlainString(), "3.00000000");
    EXPECT_EQ(accounts->nonceByAddress(kUpper), 7);
    EXPECT_EQ(accounts->currentState(kLower)->getNonce(), 8);
    // Clearing discards the uncommitted changes, so currentState falls back to the stored row.
    pool->clear();
    EXPECT_EQ(accounts->currentState(kLower)->getBalance().toPlainString(), "3.00000000");
    EXPECT_EQ(accounts->currentState(kLower)->getNonce(), 7);
}

VELMORA_INSTANTIATE_DB_TEST(AccountStateServiceTest);

}  // namespace
}  // namespace velmora
