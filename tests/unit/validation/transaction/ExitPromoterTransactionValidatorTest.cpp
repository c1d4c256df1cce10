/*
 * Checks the rules for a promoter's request to exit: a minimum fee, then the promoter's
 * registration, its owner, requests already waiting and an earlier exit. Each test signs a
 * transaction, passes it through the short or the intake list of checks and compares the resulting
 * text. The ledger is real, while the pool of waiting exits is a repository that the fixture fills
 * directly.
 */
#include <gtest/gtest.h>

#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {
namespace {

const std::string kKey = "02" + std::string(64, 'a');

class ExitPromoterTransactionValidatorTest : public test::LedgerWorld {
protected:
    void SetUp() override {
        LedgerWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        pending = std::make_unique<UExitPromoterTransactionRepo>(db());
        ledger =
            std::make_unique<test::ValidationLedgerOf>(L(), test::ValidationStandIns{.pendingExits = pending.get()});
        validator = std::make_unique<ExitPromoterTransactionValidator>(ledger->collaborators);
    }
    // The sender and the promoter key are chosen independently, so a stranger can sign a valid
    // request for somebody else's promoter.
    ExitPromoterTx make(const test::Signer& from, const std::string& fee = "0.01",
                        const std::string& key = kKey) const {
        ExitPromoterTx tx(L().clock->nowMillis(), Decimal::parse(fee), from.address, "", "", "", key);
        from.sign(tx, chain());
        return tx;
    }
    // Saved straight into the repository, so placeholder hash and signature will do. The sender is
    // neither of the two signers: the rule must match on the key.
    void pendingExit(const std::string& key) {
        UnconfirmedExitPromoterTx waiting(1, Decimal::parse("0.01"), "0xanyone", "h" + key, "s", "pk", key);
        pending->save(waiting);
    }
    test::Signer owner{6};
    test::Signer stranger{7};
    // The ledger gets a raw pointer to this repository. Members are destroyed in reverse order, so
    // the repository outlives both the ledger and the validator.
    std::unique_ptr<UExitPromoterTransactionRepo> pending;
    std::unique_ptr<test::ValidationLedgerOf> ledger;
    std::unique_ptr<ExitPromoterTransactionValidator> validator;
};

// The limit is inclusive: 0.01 passes, and one unit less in the eighth decimal place is refused.
TEST_P(ExitPromoterTransactionValidatorTest, MinimumFee) {
    EXPECT_EQ(test::outcome(validator->check(), make(owner, "0.01")), "accepted");
    EXPECT_EQ(test::outcome(validator->check(), make(owner, "0.00999999")), "Fee should not be less than 0.01");
}

TEST_P(ExitPromoterTransactionValidatorTest, PromoterRulesThenPendingRule) {
    store(account(owner.address, "1"), account(stranger.address, "1"));
    // The same pipeline serves the whole test although the stored data changes, which shows that
    // its rules read the state when invoked, not when built.
    auto pipeline = validator->checkNew(Decimal(), 0);
    EXPECT_EQ(pipeline.getHandlers().size(), 10u);
    EXPECT_EQ(test::outcome(pipeline, make(owner)), "Node " + kKey + " is not a registered promoter");

    store(promoter(kKey, owner.address, 1));
    // With this request waiting, the stranger breaks two rules at once, and the message tells
    // which one is tested first.
    pendingExit(kKey);
    // Ownership is tested before the pending request.
    EXPECT_EQ(test::outcome(pipeline, make(stranger)), "Sender is not the owner wallet of promoter " + kKey);
    EXPECT_EQ(test::outcome(pipeline, make(owner)), "Exit request for " + kKey + " is already pending");

    pending->deleteAll();
    EXPECT_EQ(test::outcome(pipeline, make(owner)), "accepted");
    // Storing the same key again replaces the record. The last two arguments are the banned and
    // exited flags, and just the second one blocks an exit.
    store(promoter(kKey, owner.address, 1, true, false));
    EXPECT_EQ(test::outcome(pipeline, make(owner)), "accepted");  // banned, not exited
    store(promoter(kKey, owner.address, 1, false, true));
    EXPECT_EQ(test::outcome(pipeline, make(owner)), "Promoter " + kKey + " has already exited");
}

TEST_P(ExitPromoterTransactionValidatorTest, RegistrationOnlyInTheWorkingSetMeetsTheStoredRead) {
    store(account(owner.address, "1"));
    // Added through the state manager instead of being stored. The request gets past the
    // registration rule, but a later read of the stored state finds nothing and throws.
    L().stateManager->addPromoter(kKey, owner.address, 1);
    auto tx = make(owner);
    try {
        validator->validate(tx, validator->checkNew(Decimal(), 0));
        FAIL();
    } catch (const NotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "State with address " + kKey + " not found");
    }
    // Here too the exception reaches the caller and is not turned into a result.
    EXPECT_THROW(validator->verify(tx, validator->checkNew(Decimal(), 0)), NotFoundException);
}

VELMORA_INSTANTIATE_DB_TEST(ExitPromoterTransactionValidatorTest);

}  // namespace
}  // namespace velmora
