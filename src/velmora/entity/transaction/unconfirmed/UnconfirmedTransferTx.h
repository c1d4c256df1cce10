#pragma once

#include <optional>
#include <string>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of TransferTx.
class UnconfirmedTransferTx : public UnconfirmedTransaction {
public:
    UnconfirmedTransferTx() = default;
    UnconfirmedTransferTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                          std::string signature, std::string publicKey, Decimal amount = Decimal(),
                          std::optional<std::string> recipientAddress = std::nullopt,
                          std::optional<std::string> data = std::nullopt);

    TransactionKind kind() const override { return TransactionKind::TRANSFER; }

    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }
    const std::optional<std::string>& getRecipientAddress() const { return recipientAddress_; }
    void setRecipientAddress(std::optional<std::string> v) { recipientAddress_ = std::move(v); }
    const std::optional<std::string>& getData() const { return data_; }
    void setData(std::optional<std::string> v) { data_ = std::move(v); }

    void appendPayload(Bytes& out) const override;

private:
    Decimal amount_;
    std::optional<std::string> recipientAddress_;
    std::optional<std::string> data_;
};

}  // namespace velmora
