/*
 * Adds the amount, recipient and data of a coin transfer to the shared transaction header. The
 * base class calls these hooks after its header work, and the reader mirrors the writer's order.
 * Unlike the token kind, the hash here covers the same fields that equality compares.
 */
#include "velmora/model/message/TransferTransactionMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

TransferTransactionMessage::TransferTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress,
                                                       std::string hash, std::string signature, std::string publicKey,
                                                       Decimal amount, std::optional<std::string> recipientAddress,
                                                       std::optional<std::string> data)
    : TransactionMessage(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                         std::move(publicKey)),
      amount_(std::move(amount)),
      recipientAddress_(std::move(recipientAddress)),
      data_(std::move(data)) {}

void TransferTransactionMessage::readFields(ByteBuffer& buf) {
    amount_ = ByteBufferExt::readDecimal(buf);
    recipientAddress_ = ByteBufferExt::readNullableString(buf);
    data_ = ByteBufferExt::readNullableString(buf);
}

void TransferTransactionMessage::writeFields(ByteBuffer& buf) const {
    // An unset amount throws here, when the whole header is already in the buffer.
    ByteBufferExt::writeDecimal(buf, required(amount_, "amount"));
    ByteBufferExt::writeNullableString(buf, recipientAddress_);
    ByteBufferExt::writeNullableString(buf, data_);
}

// Called from the base equals once the types match, which the downcast depends on.
bool TransferTransactionMessage::fieldsEqual(const TransactionMessage& other) const {
    const auto& o = static_cast<const TransferTransactionMessage&>(other);
    // Absent and empty data differ here, though both travel as the empty string; a message holding
    // empty data therefore does not equal its read-back copy, where data is absent.
    return amount_ == o.amount_ && recipientAddress_ == o.recipientAddress_ && data_ == o.data_;
}

std::size_t TransferTransactionMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(amount_);
    MessageHash::mix(h, MessageHash::of(recipientAddress_));
    MessageHash::mix(h, MessageHash::of(data_));
    return h;
}

}  // namespace velmora
