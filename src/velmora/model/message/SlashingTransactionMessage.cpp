/*
 * Encodes, compares and hashes the evidence part of a slashing transaction: an offender key, a
 * slot, a stage and two pairs of hash and signature. The common transaction values go to the base
 * constructor and are not touched again here. All four overrides cover the same seven fields, so a
 * new field has to be added to each of them.
 */
#include "velmora/model/message/SlashingTransactionMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

SlashingTransactionMessage::SlashingTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress,
                                                       std::string hash, std::string signature, std::string publicKey,
                                                       std::string offenderPublicKey, int64_t slot, int32_t stageId,
                                                       std::string hashA, std::string signatureA, std::string hashB,
                                                       std::string signatureB)
    : TransactionMessage(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                         std::move(publicKey)),
      offenderPublicKey_(std::move(offenderPublicKey)),
      slot_(slot),
      stageId_(stageId),
      hashA_(std::move(hashA)),
      signatureA_(std::move(signatureA)),
      hashB_(std::move(hashB)),
      signatureB_(std::move(signatureB)) {}

// The order is the wire format and must mirror writeFields(). The slot takes eight bytes and the
// stage four; reading either with the other width would shift everything after it.
void SlashingTransactionMessage::readFields(ByteBuffer& buf) {
    offenderPublicKey_ = ByteBufferExt::readString(buf);
    slot_ = buf.readInt64();
    stageId_ = buf.readInt32();
    hashA_ = ByteBufferExt::readString(buf);
    signatureA_ = ByteBufferExt::readString(buf);
    hashB_ = ByteBufferExt::readString(buf);
    signatureB_ = ByteBufferExt::readString(buf);
}

// Unlike the amount of a promoter transaction, none of these fields is optional, so a
// default-built message is written with empty strings and zeros instead of being refused.
void SlashingTransactionMessage::writeFields(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, offenderPublicKey_);
    buf.writeInt64(slot_);
    buf.writeInt32(stageId_);
    ByteBufferExt::writeString(buf, hashA_);
    ByteBufferExt::writeString(buf, signatureA_);
    ByteBufferExt::writeString(buf, hashB_);
    ByteBufferExt::writeString(buf, signatureB_);
}

bool SlashingTransactionMessage::fieldsEqual(const TransactionMessage& other) const {
    const auto& o = static_cast<const SlashingTransactionMessage&>(other);
    // Compares A with A and B with B, so the same two votes stored in swapped places count as a
    // different message.
    return offenderPublicKey_ == o.offenderPublicKey_ && slot_ == o.slot_ && stageId_ == o.stageId_ &&
           hashA_ == o.hashA_ && signatureA_ == o.signatureA_ && hashB_ == o.hashB_ && signatureB_ == o.signatureB_;
}

std::size_t SlashingTransactionMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(offenderPublicKey_);
    MessageHash::mix(h, MessageHash::of(slot_));
    MessageHash::mix(h, MessageHash::of(stageId_));
    MessageHash::mix(h, MessageHash::of(hashA_));
    MessageHash::mix(h, MessageHash::of(signatureA_));
    // The B pair is mixed in after the A pair, which keeps the hash sensitive to position, as
    // equality is.
    MessageHash::mix(h, MessageHash::of(hashB_));
    MessageHash::mix(h, MessageHash::of(signatureB_));
    return h;
}

}  // namespace velmora
