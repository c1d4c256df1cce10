#pragma once

#include <optional>
#include <string>

#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Moves coins to a recipient, with an optional free text. Payload: scaled amount (8 bytes), then the
// recipient and the data texts, each empty when absent, with nothing between them.
class TransferTx : public Transaction {
public:
    TransferTx() = default;
    TransferTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
               std::string publicKey, Decimal amount, std::optional<std::string> recipientAddress = std::nullopt,
               std::optional<std::string> data = std::nullopt, std::shared_ptr<const MainBlock> block = nullptr);

    TransactionKind kind() const override { return TransactionKind::TRANSFER; }

    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }
    const std::optional<std::string>& getRecipientAddress() const { return recipientAddress_; }
    void setRecipientAddress(std::optional<std::string> v) { recipientAddress_ = std::move(v); }
    const std::optional<std::string>& getData() const { return data_; }
    void setData(std::optional<std::string> v) { data_ = std::move(v); }

    void appendPayload(Bytes& out) const override;
    static void writePayload(Bytes& out, const Decimal& amount, const std::optional<std::string>& recipientAddress,
                             const std::optional<std::string>& data);

private:
    Decimal amount_;
    std::optional<std::string> recipientAddress_;
    std::optional<std::string> data_;
};

}  // namespace velmora
