#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

class ConsensusProperties;

// The rules of a promoter registration.
class PromoterTransactionValidator : public TransactionValidator {
public:
    PromoterTransactionValidator(const Collaborators& collaborators, const ConsensusProperties& consensus)
        : TransactionValidator(collaborators, "PromoterTransactionValidator"), consensus_(consensus) {}

    // In-block list: hash, scale, signature, sender address, fixed fee, fixed deposit.
    TransactionValidationPipeline check() const;
    // Intake list: check(), then intake time window, nonce, balance, key format, not registered, not pending.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;
    // The intake list in two parts: the checks that read neither the ledger nor the pool (check()), then the rest.
    TransactionValidationPipeline checkNewAhead() const;
    TransactionValidationPipeline checkNewAtState(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    CheckFunction checkAmountPromoterTx() const;
    CheckFunction checkFeePromoterTx() const;
    // Any promoter state under the key, exited or banned included: "Node <key> already registered as Operator".
    CheckFunction checkPromoter() const;
    static CheckFunction checkPromoterKeyFormat();
    // A pending registration of the same key: "Node <key> already send request to become Promoter".
    CheckFunction checkSendRequest() const;

    // "^0[23][0-9a-fA-F]{64}$"
    static bool isCompressedKey(const std::string& key);

private:
    const ConsensusProperties& consensus_;
};

}  // namespace velmora
