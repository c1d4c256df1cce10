#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

class EpochProducers;
class PromoterStateService;
class USlashingTransactionRepo;

// The rules of a slashing report. A report spends nothing: no fee, amount or balance rule.
class SlashingTransactionValidator : public TransactionValidator {
public:
    SlashingTransactionValidator(const Collaborators& collaborators, const EpochProducers& epochProducers,
                                 const PromoterStateService& promoters, const USlashingTransactionRepo& pendingReports)
        : TransactionValidator(collaborators, "SlashingTransactionValidator"),
          epochProducers_(epochProducers),
          promoters_(promoters),
          pendingReports_(pendingReports) {}

    // In-block list: hash, scale, signature, sender address, evidence.
    TransactionValidationPipeline check() const;
    // Intake list: check(), then intake time window, nonce, reporter, offence new. The pending cost is unused.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;
    // The intake list in two parts: the checks that read neither the ledger nor the pool (check()), then the rest.
    TransactionValidationPipeline checkNewAhead() const;
    TransactionValidationPipeline checkNewAtState(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    // The evidence proves an equivocation; undecodable evidence is refused the same way.
    static CheckFunction checkEvidence();
    // The signer is in the current epoch's active list.
    CheckFunction checkReporterIsActivePromoter() const;
    // The offender is registered, and the offence neither recorded nor pending.
    CheckFunction checkOffenseIsNew() const;

private:
    const EpochProducers& epochProducers_;
    const PromoterStateService& promoters_;
    const USlashingTransactionRepo& pendingReports_;
};

}  // namespace velmora
