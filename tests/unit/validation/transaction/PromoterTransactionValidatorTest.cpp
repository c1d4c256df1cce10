/*
 * Checks the rules for registering a promoter: an exact fee and deposit, the format of the node
 * key, and the intake rules on balance, nonce and earlier or waiting registrations. The fixture
 * sets the fee and deposit itself and supplies the pool of waiting registrations. Tests sign a
 * transaction and run it through a list of checks; the last one also looks at whether a refusal is
 * marked as resting on local state.
 */
#include <gtest/gtest.h>

#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {
namespace {

const std::string kKey = "02" + std::string(64, 'a');

class PromoterTransactionValidatorTest : public test::LedgerWorld {
protected:
    void SetUp() override {
        LedgerWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // With a fee of 3 and a deposit of 2000 fixed here, the messages and balance sums below do
        // not depend on the default settings.
        consensus.setFeePromoterTx(Decimal::parse("3"));
        consensus.setAmountPromoterTx(Decimal::parse("2000"));
        pending = std::make_unique<UPromoterTransactionRepo>(db());
        ledger = std::make_unique<test::ValidationLedgerOf>(
            L(), test::ValidationStandIns{.pendingRegistrations = pending.get()});
        validator = std::make_unique<PromoterTransactionValidator>(ledger->collaborators, consensus);
    }
    // Amounts are passed as text so that differences in the eighth decimal place stay exact. The
    // nonce is set before signing, so the signature is made over the finished transaction.
    PromoterTx make(const std::string& fee, const std::string& amount, const std::string& key = kKey,
                    int64_t nonce = 0) const {
        PromoterTx tx(L().clock->nowMillis(), Decimal::parse(fee), signer.address, "", "", "", key,
                      Decimal::parse(amount));
        tx.setNonce(nonce);
        signer.sign(tx, chain());
        return tx;
    }
    test::Signer signer{5};
    // Declared before the ledger, which gets a raw pointer to it, and so destroyed after it.
    std::unique_ptr<UPromoterTransactionRepo> pending;
    std::unique_ptr<test::ValidationLedgerOf> ledger;
    std::unique_ptr<PromoterTransactionValidator> validator;
};

// Both values must match exactly, so paying more is refused just like paying less. The comparison
// is by value: 3.00000000 counts as 3.
TEST_P(PromoterTransactionValidatorTest, FixedFeeAndDeposit) {
    struct Case {
        const char* fee;
        const char* amount;
        std::string outcome;
    } cases[] = {
        {"3", "2000", "accepted"},
        {"3.00000000", "2000", "accepted"},
        {"2.99999999", "2000", "Fee should be 3"},
        {"3.00000001", "2000", "Fee should be 3"},
        {"4", "2000", "Fee should be 3"},
        {"3", "1999", "Amount should be 2000"},
        {"3", "2000.00000001", "Amount should be 2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fee) + " " + c.amount);
        EXPECT_EQ(test::outcome(validator->check(), make(c.fee, c.amount)), c.outcome);
    }
}

TEST_P(PromoterTransactionValidatorTest, KeyFormat) {
    const std::string hex64(64, 'b');
    const std::string message = "Node key must be a compressed public key: 66 hex characters starting with 02 or 03";
    // The refused keys differ in one respect each: the prefix 04, 65 characters, 67 characters,
    // and a letter outside the hex range at the right length. Upper-case digits are accepted.
    struct Case {
        std::string key;
        std::string outcome;
    } cases[] = {
        {"02" + hex64, "accepted"},    {"03" + std::string(64, 'F'), "accepted"},
        {"04" + hex64, message},       {"02" + hex64.substr(1), message},
        {"02" + hex64 + "b", message}, {"02" + hex64.substr(1) + "g", message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A pipeline with this one handler keeps the fee, the signature and the state from
        // deciding the outcome.
        EXPECT_EQ(test::outcome(TransactionValidationPipeline({PromoterTransactionValidator::checkPromoterKeyFormat()}),
                                make("3", "2000", c.key)),
                  c.outcome);
    }
}

TEST_P(PromoterTransactionValidatorTest, IntakeRules) {
    // The first argument is the cost of what the sender already has pending, and it counts against
    // the balance: 1 + 3 + 2000 = 2004.
    auto pipeline = validator->checkNew(Decimal::parse("1"), 0);
    EXPECT_EQ(pipeline.getHandlers().size(), 12u);
    // No account is stored yet, and that counts as too little balance rather than raising a
    // different error.
    EXPECT_EQ(test::outcome(pipeline, make("3", "2000")), "Incorrect balance");
    store(account(signer.address, "2004"));
    EXPECT_EQ(test::outcome(pipeline, make("3", "2000")), "accepted");
    // The pending cost is fixed when the list is built, so another amount needs a new list. The
    // total of 2004.00000001 now exceeds the balance of 2004.
    EXPECT_EQ(test::outcome(validator->checkNew(Decimal::parse("1.00000001"), 0), make("3", "2000")),
              "Incorrect balance");

    // A key that was registered once, exited or banned included, never registers again.
    for (bool exited : {false, true}) {
        SCOPED_TRACE(exited);
        // Removes the records of the previous round, so each round sees a promoter that is either
        // banned or exited, not both.
        deleteAllStates();
        store(account(signer.address, "2004"), promoter(kKey, "0xother", 1, !exited, exited));
        // Declared inside the loop so that a type left from the first round cannot satisfy the
        // check in the second.
        std::optional<ExceptionType> type;
        EXPECT_EQ(test::outcome(pipeline, make("3", "2000"), &type),
                  "Node " + kKey + " already registered as Operator");
        EXPECT_EQ(type, ExceptionType::ALREADY_PROMOTER);
    }
    // The fee rule comes first.
    EXPECT_EQ(test::outcome(pipeline, make("2", "2000")), "Fee should be 3");

    // A registration of the key waiting in the pending pool, from any wallet.
    deleteAllStates();
    store(account(signer.address, "2004"));
    // A second key separates the pool rule from the ledger rule, since this one has no
    // registration in the ledger.
    const std::string key2 = "03" + std::string(64, 'c');
    UnconfirmedPromoterTx waiting(1, Decimal::parse("3"), "0xsomeoneelse", "h", "s", "pk", key2,
                                  Decimal::parse("2000"));
    pending->save(waiting);
    std::optional<ExceptionType> type;
    EXPECT_EQ(test::outcome(pipeline, make("3", "2000", key2), &type),
              "Node " + key2 + " already send request to become Promoter");
    EXPECT_EQ(type, ExceptionType::ALREADY_PROMOTER);
    // The waiting request blocks its own key alone; another key from the same sender still passes.
    EXPECT_EQ(test::outcome(pipeline, make("3", "2000")), "accepted");

    // Inside a block the state rules are not in the list.
    store(promoter(kKey, "0xother", 1));
    // The key has just been stored as registered, yet the short list accepts it, because that rule
    // belongs to intake.
    EXPECT_EQ(test::outcome(validator->check(), make("3", "2000")), "accepted");
}

// Refusals that rest on this node's ledger or pool are marked so: a peer that relays such a transaction may have
// seen the sender otherwise. A refusal of the transaction itself is not, wherever it stands in the list.
TEST_P(PromoterTransactionValidatorTest, IntakeRefusalsOnTheNodesOwnStateAreMarked) {
    // Calls the pipeline directly because the mark is read from the exception itself. Exceptions
    // of other types are not caught and fail the test.
    const auto outcome = [](const TransactionValidationPipeline& pipeline, const Transaction& tx) {
        try {
            pipeline.invoke(tx);
        } catch (const ValidationException& e) {
            return std::string(e.what()) + (e.dependsOnLocalState() ? " [local]" : "");
        }
        return std::string("accepted");
    };
    // The balance covers the cost of 2003 with 1 to spare. The first key is registered to another
    // wallet, so the rows that test other rules use a free key.
    store(account(signer.address, "2004"), promoter(kKey, "0xother", 1));
    const std::string freeKey = "03" + std::string(64, 'c');
    PromoterTx forged = make("3", "2000", freeKey);
    // The signature comes from the same signer but was made for a different node key, so it is
    // well formed and still does not fit this transaction.
    forged.setSignature(make("3", "2000", "03" + std::string(64, 'd')).getSignature());
    // Each row breaks at most one rule. The nonce, balance and registration rows expect the local
    // mark; the signature, fee and key format rows do not, as those faults lie in the transaction
    // itself.
    const struct {
        const char* name;
        Decimal pendingCost;
        PromoterTx tx;
        std::string outcome;
    } cases[] = {
        {"accepted", Decimal(), make("3", "2000", freeKey), "accepted"},
        {"signature", Decimal(), forged, "Incorrect signature"},
        {"fee", Decimal(), make("2", "2000", freeKey), "Fee should be 3"},
        {"key format, after the state rules", Decimal(), make("3", "2000", "04" + std::string(64, 'c')),
         "Node key must be a compressed public key: 66 hex characters starting with 02 or 03"},
        {"nonce", Decimal(), make("3", "2000", freeKey, 1),
         "Invalid nonce for " + signer.address + ": expected 0, got 1 [local]"},
        {"balance", Decimal::parse("1.00000001"), make("3", "2000", freeKey), "Incorrect balance [local]"},
        {"registered", Decimal(), make("3", "2000"), "Node " + kKey + " already registered as Operator [local]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is built anew for each row because the pending cost differs: 1.00000001 + 2003
        // is just over 2004.
        EXPECT_EQ(outcome(validator->checkNew(c.pendingCost, 0), c.tx), c.outcome);
    }
}

VELMORA_INSTANTIATE_DB_TEST(PromoterTransactionValidatorTest);

}  // namespace
}  // namespace velmora
