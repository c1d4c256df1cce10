/*
 * Exercises the checks that transaction validators share, mostly on signed transfers: hash,
 * signature, decimal scale, nonce, sender address, time windows and committed balance. A check is
 * wrapped in a TransactionValidationPipeline, and test::outcome turns the result into a message
 * and an optional exception type. The signature tests also open SignatureVerdicts scopes, which
 * verify a set of transactions together on a VerificationPool, and hold each verdict against the
 * one the plain check gives. AdmittedSignatures adds records that stand in for a verification. The
 * balance test alone needs stored account rows and so uses a different fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "validation/transaction/TxSamples.h"
#include "velmora/core/VerificationPool.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/TxTimestampRule.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"
#include "velmora/validation/transaction/TransactionValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora {
namespace {

const std::string kRecipient = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
// The intake window applies from this clock value on: one millisecond earlier even timestamp 0 is
// accepted, while at it a transaction older than 6 h is refused.
const int64_t kActive = TxTimestampRule::DEFAULT_ACTIVE_FROM_MS;

// Signs for the given chain once the fields are set, so the result passes the hash and signature
// checks until a test alters it.
TransferTx transfer(const ChainSpec& chain, const test::Signer& signer, const std::string& fee = "0.01",
                    const std::string& amount = "1", int64_t timestamp = kActive + 1000) {
    TransferTx tx(timestamp, Decimal::parse(fee), signer.address, "", "", "", Decimal::parse(amount), kRecipient);
    signer.sign(tx, chain);
    return tx;
}

// The shared checks of one kind's validator over a ledger of its own.
class TransactionValidatorTest : public ::testing::Test {
protected:
    // Has to stay the first member: chain and validator are initialised from it, in declaration
    // order, and are destroyed before it.
    test::ScratchLedger ledger;
    const ChainSpec& chain = *ledger->chainSpec;
    TransferTransactionValidator validator{*ledger->validatorCollaborators};
};

TEST_F(TransactionValidatorTest, PipelineStopsAtTheFirstRefusalAndVerifyLogsItOnce) {
    // The fixture's validator was made before this sink existed, which is why a local one below
    // hides it.
    auto sink = test::captureLogger("TransferTransactionValidator");
    // The validator resolves its logger when it is made.
    TransferTransactionValidator validator(*ledger->validatorCollaborators);
    std::atomic<int> secondRan = 0;
    TransactionValidationPipeline pipeline({[](const Transaction&) { throw ValidationException("Incorrect hash"); },
                                            [&](const Transaction&) { ++secondRan; }});
    test::Signer signer(1);
    auto tx = transfer(chain, signer);
    EXPECT_FALSE(validator.verify(tx, pipeline));
    EXPECT_EQ(secondRan, 0);
    // Read before validate is called further down, so the single line accounts for verify alone.
    auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[0].text, "Incorrect hash");
    // validate lets the refusal out as an exception where verify logs it and returns false.
    EXPECT_THROW(validator.validate(tx, pipeline), ValidationException);
    // An empty list has no check that could refuse, so the transaction is accepted.
    EXPECT_TRUE(validator.verify(tx, TransactionValidationPipeline(std::vector<CheckFunction>{})));
}

// Hands a PromoterTx to the transfer fee check, whose cast to the transfer type fails.
// std::bad_cast is no ValidationException, so verify must neither turn it into false nor log it.
TEST_F(TransactionValidatorTest, VerifyPassesOtherErrorsOnUnchanged) {
    auto sink = test::captureLogger("TransferTransactionValidator");
    TransferTransactionValidator validator(*ledger->validatorCollaborators);
    test::Signer signer(1);
    PromoterTx registration(kActive, Decimal::parse("3"), signer.address, "", "", "", "02", Decimal::parse("2000"));
    EXPECT_THROW(
        validator.verify(registration, TransactionValidationPipeline({TransferTransactionValidator::checkFee()})),
        std::bad_cast);
    EXPECT_TRUE(sink->lines().empty());
}

// Each check runs alone, so a side effect of the change does not blur the verdict: setting the
// nonce to 5 after signing also spoils the hash, yet the nonce check accepts it.
TEST_F(TransactionValidatorTest, HashSignatureAndScaleRules) {
    test::Signer signer(1);
    test::Signer other(2);
    // Signing the same fields for this chain gives a different hash, which is how a transaction is
    // tied to one chain.
    const ChainSpec otherChain("velmora-other");
    // The scale rule counts decimals as written, not by value: 0.010000000 equals 0.01 but has
    // nine and is refused, 0.01000000 has eight and passes, and 1E+3 passes with its negative
    // scale.
    struct Case {
        const char* name;
        std::function<void(TransferTx&)> change;
        CheckFunction check;
        // An amount that the hash preimage cannot hold is reported as "Incorrect hash", just like
        // a plain mismatch, rather than as an error of its own.
        std::string message;
        // Empty for accepted rows and also for the scale refusals, which carry no type.
        std::optional<ExceptionType> type;
    } cases[] = {
        {"valid hash", [](TransferTx&) {}, validator.checkHash(), "accepted", std::nullopt},
        {"upper-case hash",
         [](TransferTx& tx) {
             // The digits stay the same and only their case changes; the refusal shows that hashes
             // are compared as text, not as decoded bytes.
             std::string h = tx.getHash();
             for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             tx.setHash(h);
         },
         validator.checkHash(), "Incorrect hash", ExceptionType::INCORRECT_HASH},
        {"signed on another chain", [&](TransferTx& tx) { signer.sign(tx, otherChain); }, validator.checkHash(),
         "Incorrect hash", ExceptionType::INCORRECT_HASH},
        {"changed field", [](TransferTx& tx) { tx.setNonce(1); }, validator.checkHash(), "Incorrect hash",
         ExceptionType::INCORRECT_HASH},
        {"amount beyond the preimage range", [&](TransferTx& tx) { tx.setAmount(Decimal::parse("100000000000")); },
         validator.checkHash(), "Incorrect hash", ExceptionType::INCORRECT_HASH},
        {"valid signature", [](TransferTx&) {}, TransactionValidator::checkSignature(), "accepted", std::nullopt},
        {"signature of another key", [&](TransferTx& tx) { tx.setPublicKey(other.publicKeyHex); },
         TransactionValidator::checkSignature(), "Incorrect signature", ExceptionType::INCORRECT_SIGNATURE},
        {"signature not Base64", [](TransferTx& tx) { tx.setSignature("***"); }, TransactionValidator::checkSignature(),
         "Incorrect signature", ExceptionType::INCORRECT_SIGNATURE},
        {"fee of nine written decimals", [&](TransferTx& tx) { tx.setFee(Decimal::parse("0.010000000")); },
         TransactionValidator::checkScale(), "Amounts and fees may have at most 8 decimals", std::nullopt},
        {"amount of nine decimals", [&](TransferTx& tx) { tx.setAmount(Decimal::parse("1.000000001")); },
         TransactionValidator::checkScale(), "Amounts and fees may have at most 8 decimals", std::nullopt},
        {"eight decimals", [&](TransferTx& tx) { tx.setFee(Decimal::parse("0.01000000")); },
         TransactionValidator::checkScale(), "accepted", std::nullopt},
        {"negative scale", [&](TransferTx& tx) { tx.setAmount(Decimal::parse("1E+3")); },
         TransactionValidator::checkScale(), "accepted", std::nullopt},
        {"nonce 4 for 5", [](TransferTx& tx) { tx.setNonce(4); }, TransactionValidator::checkNonce(5),
         "Invalid nonce for " + signer.address + ": expected 5, got 4", ExceptionType::INVALID_NONCE},
        {"nonce equal", [](TransferTx& tx) { tx.setNonce(5); }, TransactionValidator::checkNonce(5), "accepted",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh transfer for each row, so one row's change cannot reach the next.
        auto tx = transfer(chain, signer);
        c.change(tx);
        std::optional<ExceptionType> type;
        EXPECT_EQ(test::outcome(TransactionValidationPipeline({c.check}), tx, &type), c.message);
        EXPECT_EQ(type, c.type);
    }
}

// A block's signatures worked out together give each transaction the verdict its own check gives, the good and
// the bad ones alike, on the calling thread alone or with a pool; outside the scope, and for a transaction it
// does not cover, the check verifies on its own.
TEST_F(TransactionValidatorTest, SignatureVerdictsWorkedOutTogetherAreEachTransactionsOwn) {
    test::Signer signer(1);
    test::Signer other(2);
    const auto check = TransactionValidator::checkSignature();
    // Outside a scope this verifies the signature itself; inside one that covers the transaction
    // it takes the scope's verdict. The test uses it both ways.
    const auto own = [&](const TransferTx& tx) { return test::outcome(TransactionValidationPipeline({check}), tx); };
    for (const std::size_t threads : {std::size_t{0}, std::size_t{3}}) {
        VerificationPool pool(threads);
        for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << threads << " pool threads, " << count << " transactions");
            std::vector<TransferTx> txs;
            for (std::size_t i = 0; i < count; ++i) {
                txs.push_back(transfer(chain, signer, "0.01", std::to_string(i + 1)));
                // Indices 3, 10, 17 and so on get a foreign key, and 5, 16, 27 and so on an
                // undecodable signature; index 38 gets both. A batch of one stays good, and a
                // batch of five has one bad entry, at index 3.
                if (i % 7 == 3) txs.back().setPublicKey(other.publicKeyHex);
                if (i % 11 == 5) txs.back().setSignature("***");
            }
            std::vector<std::string> expected;
            // Collected before a scope is opened, so these are the check's own verdicts and can
            // serve as the reference.
            for (const auto& tx : txs) expected.push_back(own(tx));
            const auto stray = transfer(chain, other);
            std::vector<const Transaction*> covered;
            // Pointers are taken only after txs has stopped growing, since a later push_back could
            // move its elements.
            for (const auto& tx : txs) covered.push_back(&tx);
            {
                // With nullptr there are no admitted signatures to consult, so the covered ones
                // are really verified.
                SignatureVerdicts verdicts(pool, nullptr, covered);
                for (std::size_t i = 0; i < count; ++i) {
                    // Asserts that a verdict exists, whatever it is, because the next line
                    // dereferences the optional.
                    ASSERT_TRUE(SignatureVerdicts::of(txs[i])) << i;
                    EXPECT_EQ(*SignatureVerdicts::of(txs[i]), expected[i] == "accepted") << i;
                    EXPECT_EQ(own(txs[i]), expected[i]) << i;
                }
                EXPECT_FALSE(SignatureVerdicts::of(stray));
                EXPECT_EQ(own(stray), "accepted");
                {
                    // While open, the inner scope hides the outer one: txs[0] has no verdict
                    // although the outer scope covers it. Closing the inner scope brings the outer
                    // verdicts back.
                    SignatureVerdicts inner(pool, nullptr, {&stray});
                    EXPECT_FALSE(SignatureVerdicts::of(txs[0]));
                    EXPECT_EQ(SignatureVerdicts::of(stray), true);
                }
                // Asks whether a verdict is present, not whether it is true.
                EXPECT_TRUE(SignatureVerdicts::of(txs[0]));
            }
            EXPECT_FALSE(SignatureVerdicts::of(txs[0]));
        }
    }
}

// A scope worked out at once keeps the verdicts of the texts it saw, and a scope opened inside it takes those
// verdicts rather than verifying again: a text changed after the outer scope's work shows which verdict counts.
// What the outer scope does not cover, and every transaction under an outer scope not yet worked out, the inner
// scope verifies itself.
TEST_F(TransactionValidatorTest, NestedSignatureVerdictsTakeWhatTheEnclosingScopeWorkedOut) {
    test::Signer signer(1);
    test::Signer other(2);
    VerificationPool pool(2);
    auto good = transfer(chain, signer, "0.01", "1");
    auto bad = transfer(chain, signer, "0.01", "2");
    bad.setPublicKey(other.publicKeyHex);
    auto fresh = transfer(chain, signer, "0.01", "3");
    // An empty entry means that the scope in force does not cover that transaction.
    const auto verdicts = [](const std::vector<const Transaction*>& txs) {
        std::vector<std::optional<bool>> out;
        for (const auto* tx : txs) out.push_back(SignatureVerdicts::of(*tx));
        return out;
    };
    // The loop overwrites this signature and the key below, so each case restores both before
    // opening its scope.
    const std::string goodSignature = good.getSignature();
    const std::string badKey = bad.getPublicKey();
    struct Case {
        const char* name;
        bool outerWorkedOut;
        // the verdicts inside the inner scope of good, bad and fresh once good's and bad's texts are swapped
        // for their opposites
        std::vector<std::optional<bool>> inner;
    };
    // If the outer scope has done its work, the inner one repeats true and false for good and bad
    // although their texts have changed since. If not, it verifies the changed texts and gets
    // false and true. The outer scope never covers fresh, so it is verified and holds in both
    // cases.
    const std::vector<Case> cases = {
        {"outer worked out at once", true, {true, false, true}},
        {"outer left for its first check", false, {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        good.setSignature(goodSignature);
        bad.setPublicKey(badKey);
        {
            SignatureVerdicts outer(pool, nullptr, {&good, &bad});
            // Without this call the outer scope works at the first verdict asked of it, which here
            // comes after the texts are swapped.
            if (c.outerWorkedOut) {
                outer.workOut();
                outer.workOut();  // once only: the second call changes nothing
            }
            // good turns bad and bad turns good
            good.setSignature(bad.getSignature());
            // The signature in bad was made by signer all along, so putting that key back makes it
            // valid.
            bad.setPublicKey(signer.publicKeyHex);
            {
                SignatureVerdicts inner(pool, nullptr, {&good, &bad, &fresh});
                EXPECT_EQ(verdicts({&good, &bad, &fresh}), c.inner);
            }
            // The outer scope's own verdicts: of the texts at its work, whenever that was.
            const std::vector<std::optional<bool>> outerVerdicts = c.outerWorkedOut
                                                                       ? std::vector<std::optional<bool>>{true, false}
                                                                       : std::vector<std::optional<bool>>{false, true};
            EXPECT_EQ(verdicts({&good, &bad}), outerVerdicts);
            // Only the inner scope covered this one, and its verdicts ended with it.
            EXPECT_EQ(SignatureVerdicts::of(fresh), std::nullopt);
        }
        EXPECT_EQ(verdicts({&good, &bad, &fresh}),
                  (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, std::nullopt}));
    }
}

// One bad signature, at every position of a batch the pool splits, and batches of several threads at once on one
// pool: each verdict is the serial check's.
TEST_F(TransactionValidatorTest, SharedPoolVerdictsMatchTheSerialCheckWhereverTheBadSignatureIs) {
    test::Signer signer(1);
    test::Signer other(2);
    const auto serial = [&](const TransferTx& tx) {
        return test::outcome(TransactionValidationPipeline({TransactionValidator::checkSignature()}), tx) == "accepted";
    };
    constexpr std::size_t kCount = 40;
    std::vector<TransferTx> good;
    for (std::size_t i = 0; i < kCount; ++i) good.push_back(transfer(chain, signer, "0.01", std::to_string(i + 1)));
    // The batch with the bad signature at `position`, in one of three ways of being bad.
    const auto spoiled = [&](std::size_t position) {
        auto txs = good;
        // Neighbouring positions are bad in different ways: 0 has a foreign key, 1 an undecodable
        // signature, 2 a borrowed one, 3 a foreign key again. Over 40 positions the three ways
        // come up 14, 13 and 13 times.
        switch (position % 3) {
            case 0:
                txs[position].setPublicKey(other.publicKeyHex);
                break;
            case 1:
                txs[position].setSignature("not base64");
                break;
            default:  // the signer's own signature, over its next transaction's hash
                // The borrowed signature is well formed and made by the right key, so only real
                // verification against the hash can reject it. The modulo keeps the index in range
                // should kCount become 39, whose last position, 38, lands in this case.
                txs[position].setSignature(good[(position + 1) % kCount].getSignature());
                break;
        }
        return txs;
    };
    const auto verdictsOf = [](VerificationPool& pool, const std::vector<TransferTx>& txs) {
        std::vector<const Transaction*> covered;
        for (const auto& tx : txs) covered.push_back(&tx);
        // Stays open until the function returns, so the lookups below fall inside it.
        SignatureVerdicts scope(pool, nullptr, covered);
        std::vector<bool> verdicts;
        // A missing verdict reads as false and would then show as a mismatch wherever the serial
        // check accepted.
        for (const auto& tx : txs) verdicts.push_back(SignatureVerdicts::of(tx).value_or(false));
        return verdicts;
    };
    VerificationPool pool(3);
    std::vector<std::vector<TransferTx>> batches;
    std::vector<std::vector<bool>> expected;
    for (std::size_t position = 0; position < kCount; ++position) {
        batches.push_back(spoiled(position));
        std::vector<bool> verdicts;
        for (const auto& tx : batches.back()) verdicts.push_back(serial(tx));
        // Checks the reference before it is used: the serial check must refuse the spoiled
        // position and, by the next line, accept the other 39.
        ASSERT_FALSE(verdicts[position]) << position;
        ASSERT_EQ(std::count(verdicts.begin(), verdicts.end(), true), static_cast<long>(kCount - 1)) << position;
        // Leaves verdicts moved from, which is why the comparison below reads expected.back().
        expected.push_back(std::move(verdicts));
        EXPECT_EQ(verdictsOf(pool, batches.back()), expected.back()) << "bad signature at " << position;
    }

    std::atomic<int> mismatches = 0;
    {
        // A std::jthread joins when destroyed, so leaving this block waits for the four callers
        // before mismatches is read.
        std::vector<std::jthread> callers;
        for (std::size_t t = 0; t < 4; ++t) {
            // The index t is captured by value because the loop goes on changing it while the
            // threads run; what is captured by reference outlives them.
            callers.emplace_back([&, t] {
                for (std::size_t round = 0; round < 10; ++round) {
                    // Four callers of ten rounds visit each of the 40 batches once: caller 2 in
                    // round 5 takes 2 * 10 + 5 = 25. The batches and expected verdicts are only
                    // read here, so they need no lock.
                    const std::size_t position = (t * 10 + round) % kCount;
                    if (verdictsOf(pool, batches[position]) != expected[position]) ++mismatches;
                }
            });
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Signatures known to hold are taken as held by the exact texts recorded, and only by them: any other text, the
// same texts split differently between hash and signature included, is verified; the oldest go once it is full.
TEST_F(TransactionValidatorTest, AdmittedSignaturesStandForTheirExactTextsOnly) {
    test::Signer signer(1);
    test::Signer other(2);
    VerificationPool pool(2);
    // Room for four records, the number the eviction steps at the end count on.
    AdmittedSignatures admitted(4);
    const auto verdictsOf = [&](const std::vector<TransferTx>& txs, const AdmittedSignatures* known) {
        std::vector<const Transaction*> covered;
        for (const auto& tx : txs) covered.push_back(&tx);
        SignatureVerdicts scope(pool, known, covered);
        std::vector<bool> verdicts;
        for (const auto& tx : txs) verdicts.push_back(SignatureVerdicts::of(tx).value_or(false));
        return verdicts;
    };
    const auto good = transfer(chain, signer, "0.01", "1");
    const auto next = transfer(chain, signer, "0.01", "2");
    admitted.record(good);
    // Recorded once, its texts are not verified again: a record that never held shows it.
    auto unchecked = transfer(chain, signer, "0.01", "3");
    unchecked.setSignature("***");
    admitted.record(unchecked);
    auto otherSignature = good;
    otherSignature.setSignature(next.getSignature());
    auto otherKey = good;
    otherKey.setPublicKey(other.publicKeyHex);
    auto shifted = good;  // the hash's last digit moved to the signature's front
    // Hash and signature joined together still give the same string as in good, so a record that
    // did not keep the boundary between them would wrongly match.
    shifted.setHash(good.getHash().substr(0, good.getHash().size() - 1));
    shifted.setSignature(good.getHash().back() + good.getSignature());
    // A separate object that ends up with exactly good's texts; it is accepted because records go
    // by text, not by object.
    auto shiftedBack = shifted;
    shiftedBack.setHash(good.getHash());
    shiftedBack.setSignature(good.getSignature());
    const std::vector<TransferTx> txs{good, next, unchecked, otherSignature, otherKey, shifted, shiftedBack};
    // Just the third entry, unchecked, differs between this list and the next: its record makes it
    // true, and real verification makes it false.
    EXPECT_EQ(verdictsOf(txs, &admitted), (std::vector<bool>{true, true, true, false, false, false, true}));
    EXPECT_EQ(verdictsOf(txs, nullptr), (std::vector<bool>{true, true, false, false, false, false, true}));
    EXPECT_TRUE(admitted.holds(good));
    EXPECT_FALSE(admitted.holds(next));
    EXPECT_FALSE(admitted.holds(shifted));
    // The intake's rule takes the texts this ledger recorded as held, and verifies every other.
    const auto intake = [&](const TransferTx& tx) {
        return test::outcome(TransactionValidationPipeline({validator.checkSignatureUnlessAdmitted()}), tx);
    };
    // Refused although the local admitted object holds it, because this rule consults the records
    // of the validator's ledger.
    EXPECT_EQ(intake(unchecked), "Incorrect signature");
    ledger->admittedSignatures->record(unchecked);
    EXPECT_EQ(intake(unchecked), "accepted");
    EXPECT_EQ(intake(otherSignature), "Incorrect signature");
    EXPECT_EQ(intake(next), "accepted");

    std::vector<TransferTx> later;
    for (int i = 0; i < 3; ++i) later.push_back(transfer(chain, signer, "0.01", std::to_string(10 + i)));
    // good and unchecked already take two of the four places, so the third of these makes five and
    // pushes out good, which was recorded first.
    for (const auto& tx : later) admitted.record(tx);
    admitted.record(later.back());  // once only: a second record moves nothing out
    EXPECT_FALSE(admitted.holds(good)) << "the oldest goes first";
    // Would be gone too if recording the last transaction twice had used up another place.
    EXPECT_TRUE(admitted.holds(unchecked));
    for (const auto& tx : later) EXPECT_TRUE(admitted.holds(tx));
}

TEST_F(TransactionValidatorTest, SenderAddressMustBeTheKeysLowerCaseAddress) {
    test::Signer signer(1);
    TransactionValidationPipeline pipeline({validator.checkSenderAddress()});
    EXPECT_EQ(test::outcome(pipeline, transfer(chain, signer)), "accepted");
    auto mixed = transfer(chain, signer);
    mixed.setSenderAddress(AddressUtils::toChecksumAddress(signer.address));
    // Checksum casing changes letters only; for an address without any, the two would be equal and
    // the case below would show nothing.
    ASSERT_NE(mixed.getSenderAddress(), signer.address);
    // Signed again so that the hash covers the mixed-case address and its letter case is the only
    // thing wrong.
    signer.sign(mixed, chain);
    std::optional<ExceptionType> type;
    EXPECT_EQ(test::outcome(pipeline, mixed, &type), "Incorrect sender address");
    EXPECT_EQ(type, ExceptionType::INCORRECT_ADDRESS);
}

TEST_F(TransactionValidatorTest, IntakeTimeWindow) {
    test::Signer signer(1);
    // Lies about 27 hours past kActive, so even now minus 6 h falls after the start of the rule.
    const int64_t now = kActive + 100'000'000;
    const std::string future = std::string(TxTimestampRule::IN_FUTURE);
    const std::string old = "Transaction timestamp is older than 6 h \u2014 sign it again";
    // Both ends of the window are inclusive: 60,000 ms ahead and 21,600,000 ms (6 h) back are
    // accepted, and one millisecond further is refused.
    struct Case {
        int64_t clock;
        int64_t timestamp;
        std::string outcome;
    } cases[] = {
        {now, now + 60'000, "accepted"},
        {now, now + 60'001, future},
        {now, now - 21'600'000, "accepted"},
        {now, now - 21'600'001, old},
        {kActive - 1, kActive + 10'000'000, "accepted"},
        {kActive - 1, 0, "accepted"},
        {kActive, kActive - 21'600'001, old},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        // Set before the check is made and run, because the intake window is measured from the
        // ledger's clock.
        ledger->clock->setFixed(c.clock);
        auto tx = transfer(chain, signer, "0.01", "1", c.timestamp);
        EXPECT_EQ(test::outcome(TransactionValidationPipeline({validator.checkTimestampAtIntake()}), tx), c.outcome);
    }
}

TEST_F(TransactionValidatorTest, InBlockTimeWindow) {
    test::Signer signer(1);
    const int64_t block = kActive + 50'000'000;
    // Measured from the block time handed to the check, not from the clock. The past limit is
    // again 6 h, but a transaction may be 120,000 ms ahead, twice what intake allows. A block
    // before kActive has no window, so a timestamp 25 hours ahead of it is accepted.
    struct Case {
        int64_t block;
        int64_t timestamp;
        std::string outcome;
    } cases[] = {
        {block, block + 120'000, "accepted"},
        {block, block + 120'001, "Transaction timestamp is ahead of its block"},
        {block, block - 21'600'000, "accepted"},
        {block, block - 21'600'001, "Transaction timestamp is older than 6 h at its block"},
        {kActive - 1, kActive + 90'000'000, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        auto tx = transfer(chain, signer, "0.01", "1", c.timestamp);
        EXPECT_EQ(test::outcome(TransactionValidationPipeline({validator.checkTimestampInBlock(c.block)}), tx),
                  c.outcome);
    }
}

class ActualBalanceTest : public test::LedgerWorld {};

TEST_P(ActualBalanceTest, CommittedBalanceLessPendingMustCoverTheCost) {
    test::Signer signer(1);
    TransferTransactionValidator validator(*L().validatorCollaborators);
    auto tx = transfer(chain(), signer, "0.5", "2");  // cost 2.5
    // The stored balance less pending must reach 2.5: 3.5 - 1 just does, 3.49999999 - 1 =
    // 2.49999999 falls short, and 1 - 2 is below zero and refused like a missing account.
    struct Case {
        const char* stored;  // nullptr: no account row
        const char* pending;
        std::string outcome;
    } cases[] = {
        {nullptr, "0", "Incorrect balance"},
        {"3.5", "1", "accepted"},
        {"3.49999999", "1", "Incorrect balance"},
        {"1", "2", "Incorrect balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        // Removes the account left by the previous row, so each row sees only its own balance.
        deleteAllStates();
        if (c.stored) store(account(signer.address, c.stored));
        std::optional<ExceptionType> type;
        EXPECT_EQ(
            test::outcome(TransactionValidationPipeline({validator.checkActualBalance(Decimal::parse(c.pending))}), tx,
                          &type),
            c.outcome);
        if (c.outcome != "accepted") {
            EXPECT_EQ(type, ExceptionType::INSUFFICIENT_ACTUAL_BALANCE);
        }
    }
    // The working set of a block in progress is not consulted.
    deleteAllStates();
    // 100 would easily cover the cost of 2.5, so an accepted result below would mean that the
    // check had read uncommitted state.
    L().stateManager->updateWalletBalanceByAddress(signer.address, Decimal::parse("100"));
    EXPECT_EQ(test::outcome(TransactionValidationPipeline({validator.checkActualBalance(Decimal())}), tx),
              "Incorrect balance");
}

VELMORA_INSTANTIATE_DB_TEST(ActualBalanceTest);

}  // namespace
}  // namespace velmora
