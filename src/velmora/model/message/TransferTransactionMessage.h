#pragma once

#include <optional>
#include <string>

#include "velmora/model/message/TransactionMessage.h"

namespace velmora {

// A coin transfer: the header, then amount, recipientAddress and data (both may be absent; an absent
// value travels as the empty string, and the empty string reads back as absent).
class TransferTransactionMessage final : public TransactionMessage {
public:
    TransferTransactionMessage() = default;
    TransferTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                               std::string signature, std::string publicKey, Decimal amount,
                               std::optional<std::string> recipientAddress, std::optional<std::string> data);

    const Decimal& getAmount() const { return amount_.value(); }
    void setAmount(Decimal amount) { amount_ = std::move(amount); }
    const std::optional<std::string>& getRecipientAddress() const noexcept { return recipientAddress_; }
    void setRecipientAddress(std::optional<std::string> recipientAddress) {
        recipientAddress_ = std::move(recipientAddress);
    }
    const std::optional<std::string>& getData() const noexcept { return data_; }
    void setData(std::optional<std::string> data) { data_ = std::move(data); }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const TransactionMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::optional<Decimal> amount_;
    std::optional<std::string> recipientAddress_;
    std::optional<std::string> data_;
};

}  // namespace velmora
