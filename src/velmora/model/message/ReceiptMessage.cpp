/*
 * Encodes a receipt as three strings in one fixed order and hashes them in that order too.
 */
#include "velmora/model/message/ReceiptMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

ReceiptMessage::ReceiptMessage(std::string transactionHash, std::string result, std::string hash)
    : transactionHash_(std::move(transactionHash)), result_(std::move(result)), hash_(std::move(hash)) {}

// All three have the same type, so a changed order would still parse but mix up the fields; change
// write() along with it.
void ReceiptMessage::read(ByteBuffer& buf) {
    transactionHash_ = ByteBufferExt::readString(buf);
    result_ = ByteBufferExt::readString(buf);
    hash_ = ByteBufferExt::readString(buf);
}

void ReceiptMessage::write(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, transactionHash_);
    ByteBufferExt::writeString(buf, result_);
    ByteBufferExt::writeString(buf, hash_);
}

std::size_t ReceiptMessage::hash() const {
    // Position counts: field hashes 1, 2 and 3 give (1 * 31 + 2) * 31 + 3 = 1026.
    std::size_t h = MessageHash::of(transactionHash_);
    MessageHash::mix(h, MessageHash::of(result_));
    MessageHash::mix(h, MessageHash::of(hash_));
    return h;
}

}  // namespace velmora
