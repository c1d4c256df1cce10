#pragma once

#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

// The rules of a block's reward transaction: hash, scale (fee and reward), signature. A reward never
// enters the pending pool, so there is no intake list.
class RewardTransactionValidator : public TransactionValidator {
public:
    explicit RewardTransactionValidator(const Collaborators& collaborators)
        : TransactionValidator(collaborators, "RewardTransactionValidator") {}
    TransactionValidationPipeline check() const;
};

}  // namespace velmora
