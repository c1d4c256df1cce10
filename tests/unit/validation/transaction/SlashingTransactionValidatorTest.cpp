#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/LedgerSamples.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/util/Clock.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"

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
        ledger = std::make_unique<test::ValidationLedgerOf>(
            L(), test::ValidationStandIns{.producers = &producers, .pendingReports = pending.get()});
        validator = std::make_unique<SlashingTransactionValidator>(ledger->collaborators);
        producers.keys = {reporter.publicKeyHex};
    }
    std::string vote(int64_t slot, int32_t stage, const std::string& hash) const {
        return offender.signText(EquivocationProof::voteDigest(stage, hash, offender.publicKeyHex, slot));
    }
    SlashingTx report(int64_t slot = 100, int32_t stage = 2, const std::string& fee = "0", int64_t nonce = 0,
                      const test::Signer* from = nullptr) const {
        return reportOf(kHashA, kHashB, slot, stage, fee, nonce, from);
    }
    // The offender's two votes at one slot and stage for the two hashes.
    SlashingTx reportOf(const std::string& hashA, const std::string& hashB, int64_t slot = 100, int32_t stage = 2,
                        const std::string& fee = "0", int64_t nonce = 0, const test::Signer* from = nullptr) const {
        if (!from) from = &reporter;
        SlashingTx tx(L().clock->nowMillis(), Decimal::parse(fee), from->address, "", "", "", offender.publicKeyHex,
                      slot, stage, hashA, vote(slot, stage, hashA), hashB, vote(slot, stage, hashB));
        tx.setNonce(nonce);
        from->sign(tx, chain());
        return tx;
    }
    void pendingReport(int64_t slot, int32_t stage) {
        UnconfirmedSlashingTx waiting(1, Decimal(), "0xother", fmt::format("h{}{}", slot, stage), "s", "pk",
                                      offender.publicKeyHex, slot, stage, "x", "y", "z", "w");
        pending->save(waiting);
    }
    test::Signer reporter{10};
    test::Signer offender{11};
    test::Signer outsider{12};
    FixedProducers producers;
    std::unique_ptr<USlashingTransactionRepo> pending;
    std::unique_ptr<test::ValidationLedgerOf> ledger;
    std::unique_ptr<SlashingTransactionValidator> validator;
};

TEST_P(SlashingTransactionValidatorTest, EvidenceRule) {
    auto sink = test::captureLogger("SlashingTransactionValidator");
    // The validator resolves its logger when it is made.
    validator = std::make_unique<SlashingTransactionValidator>(ledger->collaborators);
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
    EXPECT_EQ(pipeline.getHandlers().size(), 11u);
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

    ASSERT_EQ(L().promoterStateService->recordSlash(offender.publicKeyHex, 100, 2, 2), std::optional<bool>(false));
    EXPECT_EQ(test::outcome(pipeline, report()),
              "Offense " + k + " by " + offender.publicKeyHex + " is already slashed");
}

TEST_P(SlashingTransactionValidatorTest, VotesOfTwoEpochsAreNoEquivocation) {
    store(promoter(offender.publicKeyHex, offender.address, 1));
    // Epoch 1: main blocks 2 and 3; epoch 2: main blocks 5 and 6.
    const auto blocks = test::storeChain(*L().mainBlockRepo, *L().genesisBlockRepo, 1, "GMMGMM");
    const std::string &e1a = blocks[0], &e1b = blocks[1], &e2a = blocks[2], &e2b = blocks[3];
    const std::string proposal = std::string(64, 'f');  // never stored: a proposal that failed
    const std::string refused = "Invalid equivocation proof in slashing transaction";
    const auto intake = validator->checkNew(Decimal(), 0);
    struct Case {
        std::string a, b;
        int64_t height;  // of the including block
        std::string inBlock;
    } cases[] = {
        // Honest votes at one slot number of two epochs, either order, either side stored in the earlier epoch.
        {e1a, e2a, 7, refused},
        {e2b, e1b, 7, refused},
        {proposal, e1a, 7, refused},
        // Only blocks below the including one count: a block at 3 cannot see block 6, nor block 5 its own height.
        {e1a, e2b, 3, "accepted"},
        {e1b, e2a, 5, refused},
        {e2a, e2b, 6, "accepted"},
        // One epoch: a true equivocation, with a stored block or two of them.
        {e2a, proposal, 7, "accepted"},
        {e2a, e2b, 7, "accepted"},
        // Neither names a stored block: nothing tells the epochs apart.
        {proposal, kHashA, 7, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 8) + " " + c.b.substr(0, 8) + " at #" + std::to_string(c.height));
        const SlashingTx tx = reportOf(c.a, c.b, 1);
        EXPECT_EQ(test::outcome(validator->checkInBlock(c.height), tx), c.inBlock);
        EXPECT_EQ(test::outcome(validator->check(), tx), "accepted");  // the rules that need no block
        // At intake the next block on the tip: every stored block counts, in the current epoch 2.
        const bool crosses = c.a == e1a || c.a == e1b || c.b == e1a || c.b == e1b;
        EXPECT_EQ(test::outcome(intake, tx), crosses ? refused : "accepted");
    }
    // Another node's chain may differ: the refusal rests on this node's own state.
    try {
        validator->validate(reportOf(e1a, e2a, 1), intake);
        ADD_FAILURE() << "accepted";
    } catch (const ValidationException& e) {
        EXPECT_TRUE(e.dependsOnLocalState());
    }
}

TEST_P(SlashingTransactionValidatorTest, NegativeFeeIsRefusedAtIntake) {
    store(promoter(offender.publicKeyHex, offender.address, 1));
    const auto intake = validator->checkNew(Decimal(), 0);
    EXPECT_EQ(test::outcome(intake, report(100, 2, "-0.00000001")), "A slashing report's fee must not be negative");
    EXPECT_EQ(test::outcome(intake, report(100, 2, "-5")), "A slashing report's fee must not be negative");
    EXPECT_EQ(test::outcome(intake, report(100, 2, "0")), "accepted");
    EXPECT_EQ(test::outcome(intake, report(100, 2, "0.5")), "accepted");
    // The fee is never charged, so a block's list has no fee rule.
    EXPECT_EQ(test::outcome(validator->checkInBlock(1), report(100, 2, "-5")), "accepted");
}

TEST_P(SlashingTransactionValidatorTest, UnregisteredOffender) {
    EXPECT_EQ(test::outcome(validator->checkNew(Decimal(), 0), report()),
              "Offender " + offender.publicKeyHex + " is not a registered promoter");
}

VELMORA_INSTANTIATE_DB_TEST(SlashingTransactionValidatorTest);

}  // namespace
}  // namespace velmora
