/*
 * Builds the check lists for reports that a promoter signed two different hashes for one slot and
 * stage. The rules in check() need only the transaction, and checkInBlock adds the epoch rule for
 * a given height. Intake goes through checkNewAhead and then checkNewAtState, which asks the
 * ledger about epochs, the reporter and earlier reports of the same offence. EquivocationProof
 * decides whether the evidence holds, and SlashLedger defines how an offence is keyed.
 */
#include "velmora/validation/transaction/SlashingTransactionValidator.h"

#include <algorithm>
#include <stdexcept>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/SlashLedger.h"
#include "velmora/validation/ValidationPorts.h"

namespace velmora {

TransactionValidationPipeline SlashingTransactionValidator::check() const {
    return TransactionValidationPipeline(
        {checkHash(), checkScale(), checkSignatureUnlessAdmitted(), checkSenderAddress(), checkEvidence()});
}

TransactionValidationPipeline SlashingTransactionValidator::checkInBlock(int64_t blockHeight) const {
    return joined(check(), TransactionValidationPipeline({checkEvidenceEpochs(blockHeight)}));
}

// The balance is ignored, and an empty Decimal is passed on merely to fill a parameter that
// checkNewAtState ignores as well.
TransactionValidationPipeline SlashingTransactionValidator::checkNew(const Decimal&, int64_t expectedNonce) const {
    return joined(checkNewAhead(), checkNewAtState(Decimal(), expectedNonce));
}

TransactionValidationPipeline SlashingTransactionValidator::checkNewAhead() const {
    return joined(check(), TransactionValidationPipeline({checkFeeNotNegative()}));
}

TransactionValidationPipeline SlashingTransactionValidator::checkNewAtState(const Decimal&,
                                                                            int64_t expectedNonce) const {
    // A report at intake has no block yet, so AT_TIP takes the place of the height that
    // checkInBlock passes.
    return TransactionValidationPipeline(
        {onLocalState(checkEvidenceEpochs(ValidationLedger::AT_TIP)), onLocalState(checkTimestampAtIntake()),
         onLocalState(checkNonce(expectedNonce)), onLocalState(checkReporterIsActivePromoter()),
         onLocalState(checkOffenseIsNew())});
}

CheckFunction SlashingTransactionValidator::checkEvidence() {
    return [](const Transaction& t) {
        const auto& tx = dynamic_cast<const SlashingTx&>(t);
        bool proven = false;
        // Only std::invalid_argument is turned into a failed proof, giving the same
        // ValidationException as a false result. Other exceptions pass through to the caller.
        try {
            proven = EquivocationProof::verify(tx.getOffenderPublicKey(), tx.getSlot(), tx.getStageId(), tx.getHashA(),
                                               tx.getSignatureA(), tx.getHashB(), tx.getSignatureB());
        } catch (const std::invalid_argument&) {
            proven = false;  // undecodable evidence proves nothing
        }
        if (!proven) throw ValidationException("Invalid equivocation proof in slashing transaction");
    };
}

// The height is captured by value, so a list serves one block height; build a new one for another
// block.
CheckFunction SlashingTransactionValidator::checkEvidenceEpochs(int64_t blockHeight) const {
    return [this, blockHeight](const Transaction& t) {
        const auto& tx = dynamic_cast<const SlashingTx&>(t);
        if (ledger().crossesEpochs(tx.getHashA(), tx.getHashB(), blockHeight)) {
            throw ValidationException("Invalid equivocation proof in slashing transaction");
        }
    };
}

CheckFunction SlashingTransactionValidator::checkFeeNotNegative() {
    return [](const Transaction& t) {
        // Zero passes. The rule is part of checkNewAhead and not of check(), so the in-block list
        // does not apply it.
        if (t.getFee().signum() < 0) throw ValidationException("A slashing report's fee must not be negative");
    };
}

CheckFunction SlashingTransactionValidator::checkReporterIsActivePromoter() const {
    return [this](const Transaction& t) {
        const auto& tx = dynamic_cast<const SlashingTx&>(t);
        // The active keys are fetched on each run, so the answer follows the current epoch. The
        // reporter is matched by signing key, not by sender address.
        const auto keys = ledger().activeProducerKeys();
        if (std::find(keys.begin(), keys.end(), tx.getPublicKey()) == keys.end()) {
            throw ValidationException("Only an active promoter may submit a slashing report");
        }
    };
}

CheckFunction SlashingTransactionValidator::checkOffenseIsNew() const {
    return [this](const Transaction& t) {
        const auto& tx = dynamic_cast<const SlashingTx&>(t);
        const auto& offender = tx.getOffenderPublicKey();
        // One read serves two rules: null means the offender is not registered, and otherwise the
        // state supplies the recorded offences. The null test must come before that use.
        auto state = ledger().currentPromoter(offender);
        if (!state) throw ValidationException("Offender " + offender + " is not a registered promoter");
        // The key is made of slot and stage without the hashes or the reporter. A second report on
        // the same slot and stage therefore counts as a repeat, even with other hashes or from
        // another sender.
        const std::string k = SlashLedger::key(tx.getSlot(), tx.getStageId());
        const auto recorded = SlashLedger::offenses(state->getSlashedOffenses());
        if (std::find(recorded.begin(), recorded.end(), k) != recorded.end()) {
            throw ValidationException("Offense " + k + " by " + offender + " is already slashed");
        }
        bool pending = false;
        {
            // Recorded offences come from promoter state, while a report still waiting shows only
            // in this lookup. The chain lock is released before the throw.
            ReadGuard guard(chainLock());
            pending = ledger().isReportPending(offender, tx.getSlot(), tx.getStageId());
        }
        if (pending) throw ValidationException("Offense " + k + " by " + offender + " is already pending");
    };
}

}  // namespace velmora
