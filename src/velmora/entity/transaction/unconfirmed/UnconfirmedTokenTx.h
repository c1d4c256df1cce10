/*
 * Gives a pending token operation its concrete type by layering the token fields over
 * UnconfirmedTransaction.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/TokenFields.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of TokenTx.
class UnconfirmedTokenTx : public TokenFields<UnconfirmedTransaction> {
public:
    UnconfirmedTokenTx() = default;
    // Defaults match those of TokenTx, so an operation built from the same leading arguments has
    // equal token fields in both types. The token fields go to the base ahead of the common ones.
    UnconfirmedTokenTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                       std::string signature, std::string publicKey, int8_t op, std::string tokenId = {},
                       std::string symbol = {}, std::string name = {}, int32_t decimals = 0,
                       std::optional<BigInt> cap = std::nullopt, std::optional<BigInt> amount = std::nullopt,
                       std::optional<std::string> recipient = std::nullopt)
        : TokenFields(op, std::move(tokenId), std::move(symbol), std::move(name), decimals, std::move(cap),
                      std::move(amount), std::move(recipient), timestamp, std::move(fee), std::move(senderAddress),
                      std::move(hash), std::move(signature), std::move(publicKey)) {}

    // Shared by all token operations and by the confirmed twin; the op field tells the operations
    // apart.
    TransactionKind kind() const override { return TransactionKind::TOKEN; }
};

}  // namespace velmora
