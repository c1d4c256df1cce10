#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

class TransferTx;

// The rules of a coin transfer.
class TransferTransactionValidator : public TransactionValidator {
public:
    explicit TransferTransactionValidator(const Collaborators& collaborators)
        : TransactionValidator(collaborators, "TransferTransactionValidator") {}

    // In-block list: hash, scale, signature, sender address, fee, recipient, transfer.
    TransactionValidationPipeline check() const;
    // Intake list: check(), then recipient format, intake time window, nonce, balance.
    TransactionValidationPipeline checkNew(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;
    // The intake list in two parts: the checks that read neither the ledger nor the pool (check(), recipient
    // format), then the rest.
    TransactionValidationPipeline checkNewAhead() const;
    TransactionValidationPipeline checkNewAtState(const Decimal& unconfirmedBalance, int64_t expectedNonce) const;

    // A non-zero amount below the minimum amount (as doubles) is refused.
    void checkAmount(const TransferTx& tx) const;
    static CheckFunction checkFee();
    static CheckFunction checkRecipient();
    static CheckFunction checkRecipientFormat();
    CheckFunction checkTransfer() const;

private:
    static void checkData(const TransferTx& tx);
};

}  // namespace velmora
