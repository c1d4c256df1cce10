/*
 * Gives a confirmed transfer its concrete type by adding amount, recipient and data to Transaction
 * through the shared fields template.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmora/entity/transaction/Transaction.h"
#include "velmora/entity/transaction/TransferFields.h"

namespace velmora {

// Moves coins to a recipient, with an optional free text.
class TransferTx : public TransferFields<Transaction> {
public:
    TransferTx() = default;
    // Recipient and data default to no value, which the payload writer treats as nothing to write.
    // To pass a block, a caller has to give both of them first, if only as nullopt.
    TransferTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
               std::string publicKey, Decimal amount, std::optional<std::string> recipientAddress = std::nullopt,
               std::optional<std::string> data = std::nullopt, std::shared_ptr<const MainBlock> block = nullptr)
        : TransferFields(std::move(amount), std::move(recipientAddress), std::move(data), timestamp, std::move(fee),
                         std::move(senderAddress), std::move(hash), std::move(signature), std::move(publicKey),
                         std::move(block)) {}

    TransactionKind kind() const override { return TransactionKind::TRANSFER; }
};

}  // namespace velmora
