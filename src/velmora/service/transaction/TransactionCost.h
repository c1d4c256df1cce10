#pragma once

#include "velmora/entity/transaction/TransactionKind.h"
#include "velmora/util/Decimal.h"

namespace velmora {

class Transaction;
class UnconfirmedTransaction;

// The coin a transaction takes from its sender: fee plus amount for a transfer, fee plus deposit for a
// promoter registration, the fee alone for an exit, a slashing report and a token transaction (token amounts
// are not coin), nothing for a reward. Admission, block building and the block balance check all count with
// it, so a sender's pending cost, a built block and the validator's balance check agree. Exact arithmetic.
class TransactionCost {
public:
    TransactionCost() = delete;

    static Decimal of(const Transaction& tx);
    static Decimal of(const UnconfirmedTransaction& tx);
    // The same from a record's kind, fee and coin amount (read only for the kinds that carry one).
    static Decimal of(TransactionKind kind, const Decimal& fee, const Decimal& amount);
};

}  // namespace velmora
