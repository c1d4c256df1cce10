/*
 * Gives a pending registration its concrete type by layering promoter key and deposit over
 * UnconfirmedTransaction.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/PromoterFields.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of PromoterTx.
class UnconfirmedPromoterTx : public PromoterFields<UnconfirmedTransaction> {
public:
    UnconfirmedPromoterTx() = default;
    // The deposit may be left out here and is then a default-constructed Decimal, whereas
    // PromoterTx requires one. The base takes the key and deposit first, then the common fields.
    UnconfirmedPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                          std::string signature, std::string publicKey, std::string promoterKey,
                          Decimal amount = Decimal())
        : PromoterFields(std::move(promoterKey), std::move(amount), timestamp, std::move(fee), std::move(senderAddress),
                         std::move(hash), std::move(signature), std::move(publicKey)) {}

    TransactionKind kind() const override { return TransactionKind::PROMOTER; }
};

}  // namespace velmora
