/*
 * Supplies the one field an exit adds to the common transaction data, through hooks that extend
 * TransactionMessage. The constructor passes the common values to that base and keeps only the
 * promoter key here.
 */
#include "velmora/model/message/ExitPromoterTransactionMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

ExitPromoterTransactionMessage::ExitPromoterTransactionMessage(int64_t timestamp, Decimal fee,
                                                               std::string senderAddress, std::string hash,
                                                               std::string signature, std::string publicKey,
                                                               std::string promoterKey)
    : TransactionMessage(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                         std::move(publicKey)),
      promoterKey_(std::move(promoterKey)) {}

void ExitPromoterTransactionMessage::readFields(ByteBuffer& buf) { promoterKey_ = ByteBufferExt::readString(buf); }

void ExitPromoterTransactionMessage::writeFields(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, promoterKey_);
}

// The cast is unchecked, so the caller must already have established that other is an
// ExitPromoterTransactionMessage.
bool ExitPromoterTransactionMessage::fieldsEqual(const TransactionMessage& other) const {
    return promoterKey_ == static_cast<const ExitPromoterTransactionMessage&>(other).promoterKey_;
}

// Uses the one field that fieldsEqual compares, so two exits with equal keys agree here too.
std::size_t ExitPromoterTransactionMessage::fieldsHash() const { return MessageHash::of(promoterKey_); }

}  // namespace velmora
