#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

class ConsensusProperties;
class TokenTx;

// The rules of a token operation. The intake-only rules read committed state alone.
class TokenTxValidator : public TransactionValidator {
public:
    TokenTxValidator(const Collaborators& collaborators, const ConsensusProperties& consensus)
        : TransactionValidator(collaborators, "TokenTxValidator"), consensus_(consensus) {}

    // In-block list: hash, scale, signature, sender address, token fee, structure.
    TransactionValidationPipeline check() const;
    // Intake list: check(), then intake time window, nonce, balance (the fee), new-token rules.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;
    // The intake list in two parts: the checks that read neither the ledger nor the pool (check()), then the rest.
    TransactionValidationPipeline checkNewAhead() const;
    TransactionValidationPipeline checkNewAtState(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    // CREATE pays exactly the creation fee; every other op at least the minimum fee (as doubles).
    CheckFunction checkTokenFee() const;
    // The fields each operation uses. Quantities of 10^39 or more cannot be stored and are refused here.
    static CheckFunction checkStructure();
    // Issuer, cap and balance rules against committed state.
    CheckFunction checkNewTokenRules() const;

private:
    void newTokenRules(const TokenTx& tx) const;

    const ConsensusProperties& consensus_;
};

}  // namespace velmora
