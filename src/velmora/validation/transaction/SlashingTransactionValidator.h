#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

// The rules of a slashing report. A report spends nothing: no amount or balance rule, and its fee is never
// charged.
class SlashingTransactionValidator : public TransactionValidator {
public:
    explicit SlashingTransactionValidator(const Collaborators& collaborators)
        : TransactionValidator(collaborators, "SlashingTransactionValidator") {}

    // The rules that need no block: hash, scale, signature, sender address, evidence.
    TransactionValidationPipeline check() const;
    // In-block list of the block at the height: check(), then the evidence's epochs.
    TransactionValidationPipeline checkInBlock(int64_t blockHeight) const;
    // Intake list: check(), fee not negative, the evidence's epochs, intake time window, nonce, reporter, offence
    // new. The pending cost is unused.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;
    // The intake list in two parts: the checks that read neither the ledger nor the pool, then the rest.
    TransactionValidationPipeline checkNewAhead() const;
    TransactionValidationPipeline checkNewAtState(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    // The evidence proves an equivocation; undecodable evidence is refused the same way.
    static CheckFunction checkEvidence();
    // Neither hash names a main block stored below the block at the height in another epoch than that block's
    // (at intake, ValidationLedger::AT_TIP: below the tip, in another epoch than the current one); refused as the
    // evidence rule refuses.
    CheckFunction checkEvidenceEpochs(int64_t blockHeight) const;
    // A negative fee would lower the sender's pending cost and so raise the balance its other transactions may
    // spend, although a report's fee is never charged.
    static CheckFunction checkFeeNotNegative();
    // The signer is in the current epoch's active list.
    CheckFunction checkReporterIsActivePromoter() const;
    // The offender is registered, and the offence neither recorded nor pending.
    CheckFunction checkOffenseIsNew() const;
};

}  // namespace velmora
