/*
 * Works out the coin a transaction costs its sender. The overloads for confirmed and pending
 * records go through costOf, which picks out the amount, and end in the overload taking kind, fee
 * and amount, where the rule for each kind stands.
 */
#include "velmora/service/transaction/TransactionCost.h"

#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"

namespace velmora {

namespace {

// One table for both families: a pending record and its confirmed twin cost the same.
template <class Transfer, class Promoter, class Tx>
Decimal costOf(const Tx& tx) {
    // The static casts rely on kind() matching the record's real class, and on the caller naming
    // the classes of the right family.
    switch (tx.kind()) {
        case TransactionKind::TRANSFER:
            return TransactionCost::of(tx.kind(), tx.getFee(), static_cast<const Transfer&>(tx).getAmount());
        case TransactionKind::PROMOTER:
            return TransactionCost::of(tx.kind(), tx.getFee(), static_cast<const Promoter&>(tx).getAmount());
        default:
            // The zero is a mere filler: the kinds that land here do not have their amount read.
            return TransactionCost::of(tx.kind(), tx.getFee(), Decimal());
    }
}

}  // namespace

Decimal TransactionCost::of(TransactionKind kind, const Decimal& fee, const Decimal& amount) {
    switch (kind) {
        case TransactionKind::TRANSFER:
        case TransactionKind::PROMOTER:
            // A fee of 0.1 and an amount of 5 cost 5.1.
            return fee.add(amount);
        case TransactionKind::EXIT_PROMOTER:
        case TransactionKind::SLASHING:
        case TransactionKind::TOKEN:
            return fee;
        // A reward costs zero whatever fee is passed in.
        case TransactionKind::REWARD:
            break;
    }
    return Decimal();
}

Decimal TransactionCost::of(const Transaction& tx) { return costOf<TransferTx, PromoterTx>(tx); }

Decimal TransactionCost::of(const UnconfirmedTransaction& tx) {
    return costOf<UnconfirmedTransferTx, UnconfirmedPromoterTx>(tx);
}

}  // namespace velmora
