/*
 * Gives a pending exit its concrete type, using the same fields template as the confirmed one but
 * over UnconfirmedTransaction.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/ExitPromoterFields.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of ExitPromoterTx.
class UnconfirmedExitPromoterTx : public ExitPromoterFields<UnconfirmedTransaction> {
public:
    UnconfirmedExitPromoterTx() = default;
    // There is no block parameter, as a pending transaction is not in a block yet. The promoter
    // key moves from last place here to first in the base call.
    UnconfirmedExitPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                              std::string signature, std::string publicKey, std::string promoterKey)
        : ExitPromoterFields(std::move(promoterKey), timestamp, std::move(fee), std::move(senderAddress),
                             std::move(hash), std::move(signature), std::move(publicKey)) {}

    TransactionKind kind() const override { return TransactionKind::EXIT_PROMOTER; }
};

}  // namespace velmora
