/*
 * Gives a pending transfer its concrete type by layering amount, recipient and data over
 * UnconfirmedTransaction.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/TransferFields.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of TransferTx.
class UnconfirmedTransferTx : public TransferFields<UnconfirmedTransaction> {
public:
    UnconfirmedTransferTx() = default;
    // The amount may be left out here, unlike in TransferTx, and is then a default-constructed
    // Decimal. To give data without a recipient, pass nullopt for the recipient, because the
    // arguments are positional.
    UnconfirmedTransferTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                          std::string signature, std::string publicKey, Decimal amount = Decimal(),
                          std::optional<std::string> recipientAddress = std::nullopt,
                          std::optional<std::string> data = std::nullopt)
        : TransferFields(std::move(amount), std::move(recipientAddress), std::move(data), timestamp, std::move(fee),
                         std::move(senderAddress), std::move(hash), std::move(signature), std::move(publicKey)) {}

    TransactionKind kind() const override { return TransactionKind::TRANSFER; }
};

}  // namespace velmora
