#pragma once

#include <optional>
#include <string>

#include "velmora/model/message/TransactionMessage.h"

namespace velmora {

// The producer's reward inside a block: the header, then reward and recipientAddress. It has no type
// code and travels only as an item of a block message.
class RewardTransactionMessage final : public TransactionMessage {
public:
    RewardTransactionMessage() = default;
    RewardTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                             std::string signature, std::string publicKey, Decimal reward,
                             std::string recipientAddress);

    const Decimal& getReward() const { return reward_.value(); }
    void setReward(Decimal reward) { reward_ = std::move(reward); }
    const std::string& getRecipientAddress() const noexcept { return recipientAddress_; }
    void setRecipientAddress(std::string recipientAddress) { recipientAddress_ = std::move(recipientAddress); }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const TransactionMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::optional<Decimal> reward_;
    std::string recipientAddress_;
};

}  // namespace velmora
