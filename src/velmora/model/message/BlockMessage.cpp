/*
 * Encodes and decodes the six header values that block kinds put in front of their own data. The
 * values are untagged, so read and write depend on keeping the same order.
 */
#include "velmora/model/message/BlockMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

BlockMessage::BlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash,
                           std::string signature, std::string publicKey)
    : height_(height),
      previousHash_(std::move(previousHash)),
      timestamp_(timestamp),
      hash_(std::move(hash)),
      signature_(std::move(signature)),
      publicKey_(std::move(publicKey)) {}

// Derived kinds call this before reading their own fields. It stops right after publicKey_, where
// those fields begin.
void BlockMessage::read(ByteBuffer& buf) {
    height_ = buf.readInt64();
    previousHash_ = ByteBufferExt::readString(buf);
    timestamp_ = buf.readInt64();
    hash_ = ByteBufferExt::readString(buf);
    signature_ = ByteBufferExt::readString(buf);
    publicKey_ = ByteBufferExt::readString(buf);
}

// Has to stay in step with read, as a change here shifts everything a derived kind writes
// afterwards.
void BlockMessage::write(ByteBuffer& buf) const {
    buf.writeInt64(height_);
    ByteBufferExt::writeString(buf, previousHash_);
    buf.writeInt64(timestamp_);
    ByteBufferExt::writeString(buf, hash_);
    ByteBufferExt::writeString(buf, signature_);
    ByteBufferExt::writeString(buf, publicKey_);
}

}  // namespace velmora
