#include <gtest/gtest.h>

#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/util/Clock.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"

namespace velmora {
namespace {

// Producers fixed by the test, counting how often the rule asks for them.
class FixedProducers : public EpochProducers {
public:
    std::vector<std::string> promotersPublicKeys() const override {
        ++calls;
        return keys;
    }
    std::vector<std::string> keys;
    mutable int calls = 0;
};

const std::string kHashA = std::string(64, 'a');
const std::string kHashB = std::string(64, 'b');

class SlashingTransactionValidatorTest : public test::LedgerWorld {
protected:
    void SetUp() override {
        LedgerWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        pending = std::make_unique<USlashingTransactionRepo>(db());
        validator = std::make_unique<SlashingTransactionValidator>(L().validatorCollaborators, producers,
                                                                   L().promoterStateService, *pending);
        producers.keys = {reporter.publicKeyHex};
    }
    std::string vote(int64_t slot, int32_t stage, const std::string& hash) const {
        return offender.signText(EquivocationProof::voteDigest(stage, hash, offender.publicKeyHex, slot));
    }
    SlashingTx report(int64_t slot = 100, int32_t stage = 2, const std::string& fee = "0", int64_t nonce = 0,
                      const test::Signer* from = nullptr) const {
        if (!from) from = &reporter;
        SlashingTx tx(L().clock.nowMillis(), Decimal::parse(fee), from->address, "", "", "", offender.publicKeyHex,
                      slot, stage, kHashA, vote(slot, stage, kHashA), kHashB, vote(slot, stage, kHashB));
        tx.setNonce(nonce);
        from->sign(tx, chain());
        return tx;
    }
    void pendingReport(int64_t slot, int32_t stage) {
        UnconfirmedSlashingTx waiting(1, Decimal(), "0xother", "h" + std::to_string(slot) + std::to_string(stage), "s",
                                      "pk", offender.publicKeyHex, slot, stage, "x", "y", "z", "w");
        pending->save(waiting);
    }
    test::Signer reporter{10};
    test::Signer offender{11};
    test::Signer outsider{12};
    FixedProducers producers;
    std::unique_ptr<USlashingTransactionRepo> pending;
    std::unique_ptr<SlashingTransactionValidator> validator;
};

TEST_P(SlashingTransactionValidatorTest, EvidenceRule) {
    auto sink = test::captureLogger("SlashingTransactionValidator");
    // The validator resolves its logger when it is made.
    validator = std::make_unique<SlashingTransactionValidator>(L().validatorCollaborators, producers,
                                                               L().promoterStateService, *pending);
    EXPECT_EQ(test::outcome(validator->check(), report()), "accepted");

    auto equal = report();
    equal.setHashB(kHashA);
    equal.setSignatureB(equal.getSignatureA());
    reporter.sign(equal, chain());
    EXPECT_EQ(test::outcome(validator->check(), equal), "Invalid equivocation proof in slashing transaction");
    EXPECT_FALSE(validator->verify(equal, validator->check()));
    auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Invalid equivocation proof in slashing transaction");

    auto otherSlot = report();
    otherSlot.setSlot(101);
    reporter.sign(otherSlot, chain());
    EXPECT_EQ(test::outcome(validator->check(), otherSlot), "Invalid equivocation proof in slashing transaction");

    auto undecodable = report();
    undecodable.setSignatureA("not base64 !");
    reporter.sign(undecodable, chain());
    EXPECT_EQ(test::outcome(validator->check(), undecodable), "Invalid equivocation proof in slashing transaction");
    EXPECT_FALSE(validator->verify(undecodable, validator->check()));

    EXPECT_EQ(test::outcome(validator->check(), report(100, 2, "7")), "accepted");  // no fee rule
}

TEST_P(SlashingTransactionValidatorTest, IntakeRules) {
    store(promoter(offender.publicKeyHex, offender.address, 1));
    auto pipeline = validator->checkNew(Decimal::parse("999"), 0);
    EXPECT_EQ(pipeline.getHandlers().size(), 9u);
    EXPECT_EQ(test::outcome(pipeline, report()), "accepted");
    EXPECT_GE(producers.calls, 1);

    EXPECT_EQ(test::outcome(pipeline, report(100, 2, "0", 0, &outsider)),
              "Only an active promoter may submit a slashing report");
    // Inside a block there is no reporter rule.
    EXPECT_EQ(test::outcome(validator->check(), report(100, 2, "0", 0, &outsider)), "accepted");
    // The nonce rule runs before the reporter rule.
    EXPECT_EQ(test::outcome(pipeline, report(100, 2, "0", 3, &outsider)),
              "Invalid nonce for " + outsider.address + ": expected 0, got 3");

    const std::string k = "100:2";
    pendingReport(100, 2);
    EXPECT_EQ(test::outcome(pipeline, report()),
              "Offense " + k + " by " + offender.publicKeyHex + " is already pending");
    EXPECT_EQ(test::outcome(pipeline, report(100, 3)), "accepted");  // the other stage is another offence
    pending->deleteAll();

    ASSERT_EQ(L().promoterStateService.recordSlash(offender.publicKeyHex, 100, 2, 2), std::optional<bool>(false));
    EXPECT_EQ(test::outcome(pipeline, report()),
              "Offense " + k + " by " + offender.publicKeyHex + " is already slashed");
}

TEST_P(SlashingTransactionValidatorTest, UnregisteredOffender) {
    EXPECT_EQ(test::outcome(validator->checkNew(Decimal(), 0), report()),
              "Offender " + offender.publicKeyHex + " is not a registered promoter");
}

VELMORA_INSTANTIATE_DB_TEST(SlashingTransactionValidatorTest);

}  // namespace
}  // namespace velmora
