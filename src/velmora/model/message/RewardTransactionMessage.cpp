/*
 * Handles the two values that a reward adds to TransactionMessage, an amount and the address it
 * goes to. The constructor hands the six common values to the base, and the four overrides deal
 * with the added pair alone.
 */
#include "velmora/model/message/RewardTransactionMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

RewardTransactionMessage::RewardTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress,
                                                   std::string hash, std::string signature, std::string publicKey,
                                                   Decimal reward, std::string recipientAddress)
    : TransactionMessage(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                         std::move(publicKey)),
      reward_(std::move(reward)),
      recipientAddress_(std::move(recipientAddress)) {}

void RewardTransactionMessage::readFields(ByteBuffer& buf) {
    // Decimal first, then string, as writeFields() puts them. PromoterTransactionMessage has its
    // string first, so the two layouts are not interchangeable.
    reward_ = ByteBufferExt::readDecimal(buf);
    recipientAddress_ = ByteBufferExt::readString(buf);
}

void RewardTransactionMessage::writeFields(ByteBuffer& buf) const {
    // reward_ may still be empty in a default-built message, hence required() before the value is
    // encoded.
    ByteBufferExt::writeDecimal(buf, required(reward_, "reward"));
    ByteBufferExt::writeString(buf, recipientAddress_);
}

bool RewardTransactionMessage::fieldsEqual(const TransactionMessage& other) const {
    // The cast is unchecked, so the argument must really be a RewardTransactionMessage.
    const auto& o = static_cast<const RewardTransactionMessage&>(other);
    return reward_ == o.reward_ && recipientAddress_ == o.recipientAddress_;
}

std::size_t RewardTransactionMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(reward_);
    MessageHash::mix(h, MessageHash::of(recipientAddress_));
    return h;
}

}  // namespace velmora
