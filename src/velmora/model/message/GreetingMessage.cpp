/*
 * Encodes, compares, hashes and prints a greeting made of a port number and three strings. The
 * port is written as a 32-bit integer ahead of the strings, and read takes them back in that
 * order.
 */
#include "velmora/model/message/GreetingMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

GreetingMessage::GreetingMessage(int32_t externalPort, std::string uid, std::string nonce, std::string chainSpecDigest)
    : externalPort_(externalPort),
      uid_(std::move(uid)),
      nonce_(std::move(nonce)),
      chainSpecDigest_(std::move(chainSpecDigest)) {}

// Accepts the port as it comes, with no range check, so zero, negative or oversized values are
// stored too.
void GreetingMessage::read(ByteBuffer& buf) {
    externalPort_ = buf.readInt32();
    uid_ = ByteBufferExt::readString(buf);
    nonce_ = ByteBufferExt::readString(buf);
    chainSpecDigest_ = ByteBufferExt::readString(buf);
}

void GreetingMessage::write(ByteBuffer& buf) const {
    buf.writeInt32(externalPort_);
    ByteBufferExt::writeString(buf, uid_);
    ByteBufferExt::writeString(buf, nonce_);
    ByteBufferExt::writeString(buf, chainSpecDigest_);
}

bool GreetingMessage::operator==(const GreetingMessage& other) const {
    return externalPort_ == other.externalPort_ && uid_ == other.uid_ && nonce_ == other.nonce_ &&
           chainSpecDigest_ == other.chainSpecDigest_;
}

// Covers the four fields of operator==, so equal greetings have equal hash codes.
std::size_t GreetingMessage::hash() const {
    std::size_t h = MessageHash::of(externalPort_);
    MessageHash::mix(h, MessageHash::of(uid_));
    MessageHash::mix(h, MessageHash::of(nonce_));
    MessageHash::mix(h, MessageHash::of(chainSpecDigest_));
    return h;
}

// Port 7000 with the strings a, b and c gives "GreetingMessage(externalPort=7000, uid=a, nonce=b,
// chainSpecDigest=c)".
std::string GreetingMessage::toString() const {
    return "GreetingMessage(externalPort=" + std::to_string(externalPort_) + ", uid=" + uid_ + ", nonce=" + nonce_ +
           ", chainSpecDigest=" + chainSpecDigest_ + ")";
}

}  // namespace velmora
