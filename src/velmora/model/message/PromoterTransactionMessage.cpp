/*
 * Handles the two values that a promoter transaction adds to TransactionMessage, a key and an
 * amount. The six common values go to the base constructor, and the overrides read, write, compare
 * and hash only the added pair.
 */
#include "velmora/model/message/PromoterTransactionMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

PromoterTransactionMessage::PromoterTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress,
                                                       std::string hash, std::string signature, std::string publicKey,
                                                       std::string promoterKey, Decimal amount)
    : TransactionMessage(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                         std::move(publicKey)),
      promoterKey_(std::move(promoterKey)),
      amount_(std::move(amount)) {}

void PromoterTransactionMessage::readFields(ByteBuffer& buf) {
    promoterKey_ = ByteBufferExt::readString(buf);
    amount_ = ByteBufferExt::readDecimal(buf);
}

void PromoterTransactionMessage::writeFields(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, promoterKey_);
    // amount_ stays empty in a default-built message until setAmount() or readFields() fills it,
    // so it passes through required() instead of being dereferenced directly.
    ByteBufferExt::writeDecimal(buf, required(amount_, "amount"));
}

bool PromoterTransactionMessage::fieldsEqual(const TransactionMessage& other) const {
    const auto& o = static_cast<const PromoterTransactionMessage&>(other);
    return promoterKey_ == o.promoterKey_ && amount_ == o.amount_;
}

std::size_t PromoterTransactionMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(promoterKey_);
    // An unset amount adds 0 here: with a key hash of 7 the result is 7 * 31 + 0 = 217.
    MessageHash::mix(h, MessageHash::of(amount_));
    return h;
}

}  // namespace velmora
