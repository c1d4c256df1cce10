#pragma once

#include <cstdint>
#include <functional>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

class EpochProducers;
class PromoterStateService;
class USlashingTransactionRepo;

// The rules of a slashing report. A report spends nothing: no fee, amount or balance rule.
class SlashingTransactionValidator : public TransactionValidator {
public:
    // The epoch service is asked of the provider on every use, so it need not exist yet when this is made.
    using EpochProducersProvider = std::function<const EpochProducers&()>;

    SlashingTransactionValidator(EpochProducersProvider epochService, const PromoterStateService& promoters,
                                 const USlashingTransactionRepo& pendingReports)
        : TransactionValidator("SlashingTransactionValidator"),
          epochService_(std::move(epochService)),
          promoters_(promoters),
          pendingReports_(pendingReports) {}

    // In-block list: hash, scale, signature, sender address, evidence.
    TransactionValidationPipeline check() const;
    // Intake list: check(), then intake time window, nonce, reporter, offence new. The pending cost is unused.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    // The evidence proves an equivocation; undecodable evidence is refused the same way.
    static CheckFunction checkEvidence();
    // The signer is in the current epoch's active list.
    CheckFunction checkReporterIsActivePromoter() const;
    // The offender is registered, and the offence neither recorded nor pending.
    CheckFunction checkOffenseIsNew() const;

private:
    EpochProducersProvider epochService_;
    const PromoterStateService& promoters_;
    const USlashingTransactionRepo& pendingReports_;
};

}  // namespace velmora
