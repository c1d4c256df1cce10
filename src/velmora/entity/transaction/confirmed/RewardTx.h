#pragma once

#include <string>

#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// The block reward paid to the producer's wallet, one per main block. Payload: scaled reward (8 bytes),
// then the recipient address.
class RewardTx : public Transaction {
public:
    RewardTx() = default;
    RewardTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
             std::string publicKey, Decimal reward, std::string recipientAddress,
             std::shared_ptr<const MainBlock> block = nullptr);

    TransactionKind kind() const override { return TransactionKind::REWARD; }

    const Decimal& getReward() const { return reward_; }
    void setReward(Decimal v) { reward_ = std::move(v); }
    const std::string& getRecipientAddress() const { return recipientAddress_; }
    void setRecipientAddress(std::string v) { recipientAddress_ = std::move(v); }

    void appendPayload(Bytes& out) const override;
    static void writePayload(Bytes& out, const Decimal& reward, std::string_view recipientAddress);

    // Hash text of a reward with these fields, before any record exists.
    static std::string generateHash(const ChainSpec& chainSpec, int64_t timestamp, const Decimal& fee,
                                    std::string_view senderAddress, const Decimal& reward,
                                    std::string_view recipientAddress, int64_t nonce = 0);

    // "<reward>,\n<fee>," in plain decimal.
    std::string toString() const;

private:
    Decimal reward_;
    std::string recipientAddress_;
};

}  // namespace velmora
