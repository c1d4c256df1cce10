#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

// The rules of a promoter's exit request.
class ExitPromoterTransactionValidator : public TransactionValidator {
public:
    explicit ExitPromoterTransactionValidator(const Collaborators& collaborators)
        : TransactionValidator(collaborators, "ExitPromoterTransactionValidator") {}

    // In-block list: hash, scale, signature, sender address, minimum fee.
    TransactionValidationPipeline check() const;
    // Intake list: check(), then intake time window, nonce, balance (the fee), promoter rules, not pending.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;
    // The intake list in two parts: the checks that read neither the ledger nor the pool (check()), then the rest.
    TransactionValidationPipeline checkNewAhead() const;
    TransactionValidationPipeline checkNewAtState(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    static CheckFunction checkFeeExitPromoterTx();
    // Registered (current read), stored, sent by its wallet, not yet exited. A promoter registered only in the
    // working set passes the first rule and meets NotFoundException at the stored read.
    CheckFunction checkExitPromoter() const;
    // No pending exit request names the same key, whoever sent it.
    CheckFunction checkSendRequest() const;
};

}  // namespace velmora
