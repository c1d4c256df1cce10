/*
 * Encodes, compares, hashes and prints a message made of three strings. Since all three have the
 * same type, a swapped order between read and write would decode without a type mismatch and put
 * values in the wrong fields.
 */
#include "velmora/model/message/ChallengeMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

ChallengeMessage::ChallengeMessage(std::string uid, std::string nonce, std::string signature)
    : uid_(std::move(uid)), nonce_(std::move(nonce)), signature_(std::move(signature)) {}

void ChallengeMessage::read(ByteBuffer& buf) {
    uid_ = ByteBufferExt::readString(buf);
    nonce_ = ByteBufferExt::readString(buf);
    signature_ = ByteBufferExt::readString(buf);
}

void ChallengeMessage::write(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, uid_);
    ByteBufferExt::writeString(buf, nonce_);
    ByteBufferExt::writeString(buf, signature_);
}

bool ChallengeMessage::operator==(const ChallengeMessage& other) const {
    return uid_ == other.uid_ && nonce_ == other.nonce_ && signature_ == other.signature_;
}

// Mixes the same three fields that operator== compares, so equal messages have equal hash codes.
std::size_t ChallengeMessage::hash() const {
    std::size_t h = MessageHash::of(uid_);
    MessageHash::mix(h, MessageHash::of(nonce_));
    MessageHash::mix(h, MessageHash::of(signature_));
    return h;
}

// Prints the full values with no shortening or escaping. An empty uid appears as "uid=, nonce=".
std::string ChallengeMessage::toString() const {
    return "ChallengeMessage(uid=" + uid_ + ", nonce=" + nonce_ + ", signature=" + signature_ + ")";
}

}  // namespace velmora
