/*
 * Reads, writes, compares and hashes the header shared by the transaction kinds, then hands over
 * to the kind's own hooks for the rest. The header always goes first and the kind fields last, in
 * the same order both ways. Equality and hash both leave out the nonce, and they have to stay in
 * step.
 */
#include "velmora/model/message/TransactionMessage.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

TransactionMessage::TransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                                       std::string signature, std::string publicKey)
    : timestamp_(timestamp),
      fee_(std::move(fee)),
      senderAddress_(std::move(senderAddress)),
      hash_(std::move(hash)),
      signature_(std::move(signature)),
      publicKey_(std::move(publicKey)) {}

// The returned reference points into the optional passed in, so it must not outlive it. The field
// name only completes the error text.
const Decimal& TransactionMessage::required(const std::optional<Decimal>& value, const char* field) {
    if (!value) throw std::logic_error(std::string("Cannot write a transaction message without its ") + field);
    return *value;
}

void TransactionMessage::read(ByteBuffer& buf) {
    timestamp_ = buf.readInt64();
    fee_ = ByteBufferExt::readDecimal(buf);
    senderAddress_ = ByteBufferExt::readString(buf);
    hash_ = ByteBufferExt::readString(buf);
    signature_ = ByteBufferExt::readString(buf);
    publicKey_ = ByteBufferExt::readString(buf);
    nonce_ = buf.readInt64();
    // The hook starts at the byte after the nonce, so the header must be fully consumed by now.
    readFields(buf);
}

void TransactionMessage::write(ByteBuffer& buf) const {
    buf.writeInt64(timestamp_);
    // An unset fee throws after the timestamp is already in the buffer, so a failed write leaves
    // partial output.
    ByteBufferExt::writeDecimal(buf, required(fee_, "fee"));
    ByteBufferExt::writeString(buf, senderAddress_);
    ByteBufferExt::writeString(buf, hash_);
    ByteBufferExt::writeString(buf, signature_);
    ByteBufferExt::writeString(buf, publicKey_);
    buf.writeInt64(nonce_);
    writeFields(buf);
}

bool TransactionMessage::equals(const TransactionMessage& other) const {
    if (this == &other) return true;
    // An exact type match lets each fieldsEqual downcast without its own check.
    if (typeid(*this) != typeid(other)) return false;
    // Two messages that differ only in nonce, say 1 and 2, are equal.
    return timestamp_ == other.timestamp_ && fee_ == other.fee_ && senderAddress_ == other.senderAddress_ &&
           hash_ == other.hash_ && signature_ == other.signature_ && publicKey_ == other.publicKey_ &&
           fieldsEqual(other);
}

// Mixing in the nonce would give equal messages different hashes and break hashed containers.
std::size_t TransactionMessage::hash() const {
    std::size_t h = MessageHash::of(timestamp_);
    MessageHash::mix(h, MessageHash::of(fee_));
    MessageHash::mix(h, MessageHash::of(senderAddress_));
    MessageHash::mix(h, MessageHash::of(hash_));
    MessageHash::mix(h, MessageHash::of(signature_));
    MessageHash::mix(h, MessageHash::of(publicKey_));
    MessageHash::mix(h, fieldsHash());
    return h;
}

}  // namespace velmora
