/*
 * Builds signed transfer and reward transactions, runs them through rule pipelines and compares
 * the first refusal's message, or "accepted", with the expected text. A transaction that breaks
 * several rules therefore also shows which rule runs first. Signing is the last step of each
 * build, because the hash and signature cover the fields as they stand at that moment. The earlier
 * tests use a scratch SQLite ledger, while the intake test needs a stored sender account and runs
 * on the database fixture.
 */
#include <gtest/gtest.h>

#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora {
namespace {

const std::string kLower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// The same digits as kLower, but here the letter case is itself the checksum, so changing the case
// of one letter invalidates the address.
const std::string kChecksum = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// Fee and amount stay text until make() parses them, so boundary values such as 0.00999999 are
// written exactly. make() ignores name and outcome.
struct Spec {
    const char* name;
    const char* fee;
    const char* amount;
    std::optional<std::string> recipient;
    // Absent and empty data differ: a zero amount is refused with nullopt but accepted with an
    // empty string.
    std::optional<std::string> data;
    std::string outcome;
};

class TransferRulesTest : public ::testing::Test {
protected:
    TransferTx make(const Spec& s) {
        TransferTx tx(ledger->clock->nowMillis(), Decimal::parse(s.fee), signer.address, "", "", "",
                      Decimal::parse(s.amount), s.recipient, s.data);
        signer.sign(tx, *ledger->chainSpec);
        return tx;
    }
    // Must stay declared above validator, whose initializer reads the ledger's collaborators;
    // members are initialized in declaration order.
    test::ScratchLedger ledger;
    test::Signer signer{3};
    TransferTransactionValidator validator{*ledger->validatorCollaborators};
};

TEST_F(TransferRulesTest, InBlockList) {
    const std::string ascii256(256, 'a');
    std::string threeByte;
    // 100 characters make 300 bytes, so this text breaks the 256 limit only if the rule counts
    // bytes, not characters.
    for (int i = 0; i < 100; ++i) threeByte += "\u20ac";  // 3 bytes each
    const std::vector<Spec> specs = {
        {"minimum fee", "0.01", "1", kLower, std::nullopt, "accepted"},
        {"fee below minimum", "0.00999999", "1", kLower, std::nullopt, "Fee should not be less than 0.01"},
        {"zero fee", "0", "1", kLower, std::nullopt, "Fee should not be less than 0.01"},
        {"fee before recipient", "0", "1", std::nullopt, std::nullopt, "Fee should not be less than 0.01"},
        {"no recipient", "0.01", "1", std::nullopt, std::nullopt, "A transfer requires a recipient address"},
        {"blank recipient", "0.01", "1", std::string("   "), std::nullopt, "A transfer requires a recipient address"},
        {"zero without data", "0.01", "0", kLower, std::nullopt, "A transfer must move value or carry data"},
        {"zero of eight decimals without data", "0.01", "0.00000000", kLower, std::nullopt,
         "A transfer must move value or carry data"},
        {"zero with empty data", "0.01", "0", kLower, std::string(), "accepted"},
        {"zero with 300 bytes of data", "0.01", "0", kLower, std::string(300, 'x'),
         "Data exceeded limit, It should not be more than 256 byte"},
        {"256 bytes of data", "0.01", "1", kLower, ascii256, "accepted"},
        {"257 bytes of data", "0.01", "1", kLower, ascii256 + "a",
         "Data exceeded limit, It should not be more than 256 byte"},
        {"100 three-byte characters", "0.01", "1", kLower, threeByte,
         "Data exceeded limit, It should not be more than 256 byte"},
        {"minimum amount", "0.01", "0.1", kLower, std::nullopt, "accepted"},
        {"amount below minimum", "0.01", "0.09999999", kLower, std::nullopt,
         "Amount should not be equal to or less than 0.1"},
        {"negative amount", "0.01", "-1", kLower, std::nullopt, "Amount should not be equal to or less than 0.1"},
        // The in-block list leaves the recipient's form to the format rule.
        {"malformed recipient in block", "0.01", "1", std::string("0X12"), std::nullopt, "accepted"},
    };
    for (const auto& s : specs) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(test::outcome(validator.check(), make(s)), s.outcome);
    }
}

TEST_F(TransferRulesTest, RecipientFormat) {
    const std::string digits40 = kLower.substr(2);
    std::string upper = digits40;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Differs from kChecksum only in the second digit, "A" instead of "a".
    const std::string wrongChecksum = "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    const std::string bad = "Recipient address is not valid";
    // Each bad form isolates one defect: 39 digits, 41 digits, or 40 characters with a "g" that is
    // not hexadecimal. All-lower and all-upper digits pass without a checksum, but the prefix must
    // be a lowercase "0x".
    struct Case {
        std::optional<std::string> recipient;
        std::string outcome;
    } cases[] = {
        {kLower, "accepted"},         {"0x" + upper, "accepted"},
        {kChecksum, "accepted"},      {wrongChecksum, bad},
        {"0X" + digits40, bad},       {"0x" + digits40.substr(1), bad},
        {"0x" + digits40 + "0", bad}, {"0x" + digits40.substr(1) + "g", bad},
        {std::nullopt, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipient.value_or("absent"));
        // A pipeline holding just the format rule ensures that no other rule can refuse first.
        EXPECT_EQ(test::outcome(TransactionValidationPipeline({TransferTransactionValidator::checkRecipientFormat()}),
                                make({"", "0.01", "1", c.recipient, std::nullopt, ""})),
                  c.outcome);
    }
}

TEST_F(TransferRulesTest, RewardList) {
    RewardTransactionValidator reward(*ledger->validatorCollaborators);
    RewardTx tx(ledger->clock->nowMillis(), Decimal::parse("0"), signer.address, "", "", "", Decimal::parse("1.5"),
                kLower);
    signer.sign(tx, *ledger->chainSpec);
    EXPECT_EQ(test::outcome(reward.check(), tx), "accepted");
    // Pins the size of the reward list, so adding or removing a rule means updating this number.
    EXPECT_EQ(reward.check().getHandlers().size(), 3u);
    tx.setReward(Decimal::parse("1.123456789"));
    // Signs again because the new reward changes the signed fields; the nine decimals are then the
    // only intended defect.
    signer.sign(tx, *ledger->chainSpec);
    EXPECT_EQ(test::outcome(reward.check(), tx), "Amounts and fees may have at most 8 decimals");
}

class TransferIntakeTest : public test::LedgerWorld {};

TEST_P(TransferIntakeTest, IntakeListOrder) {
    test::Signer signer(3);
    TransferTransactionValidator validator(*L().validatorCollaborators);
    // The sender must be stored under the signer's own address, since the balance and nonce checks
    // depend on that account.
    store(account(signer.address, "10", 2));
    auto make = [&](const std::string& recipient, int64_t nonce, const std::string& amount) {
        TransferTx tx(L().clock->nowMillis(), Decimal::parse("0.01"), signer.address, "", "", "",
                      Decimal::parse(amount), recipient);
        // The nonce is set before signing so that the hash covers it.
        tx.setNonce(nonce);
        signer.sign(tx, chain());
        return tx;
    };
    auto pipeline = validator.checkNew(Decimal::parse("1"), 2);
    EXPECT_EQ(pipeline.getHandlers().size(), 11u);
    // The balance of 10 less the 1 given to checkNew leaves 9. An amount of 8.99 plus the 0.01 fee
    // uses exactly 9 and passes; 9 plus the fee needs 9.01 and fails.
    EXPECT_EQ(test::outcome(pipeline, make(kLower, 2, "8.99")), "accepted");
    EXPECT_EQ(test::outcome(pipeline, make(kLower, 2, "9")), "Incorrect balance");
    // The format rule runs before the nonce rule.
    EXPECT_EQ(test::outcome(pipeline, make("0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", 9, "1")),
              "Recipient address is not valid");
    EXPECT_EQ(test::outcome(pipeline, make(kLower, 3, "1")),
              "Invalid nonce for " + signer.address + ": expected 2, got 3");
}

// A TEST_P body runs only for instantiated parameters, which this line supplies.
VELMORA_INSTANTIATE_DB_TEST(TransferIntakeTest);

}  // namespace
}  // namespace velmora
