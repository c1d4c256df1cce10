/*
 * Moves a handshake reply to and from a byte buffer and gives it equality, a hash and a log text.
 * read() and write() walk the five fields in the same order, and the peer set is encoded item by
 * item through NodeInfoWire. hash() draws on the same fields that operator== compares.
 */
#include "velmora/model/message/GreetingResponseMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"
#include "velmora/model/network/NodeInfoWire.h"

namespace velmora {

GreetingResponseMessage::GreetingResponseMessage(std::string uid, std::string externalHost, NodeInfoSet nodesInfo,
                                                 bool accepted, bool loop)
    : uid_(std::move(uid)),
      externalHost_(std::move(externalHost)),
      nodesInfo_(std::move(nodesInfo)),
      accepted_(accepted),
      loop_(loop) {}

// No field names are read, so each call must match the one at the same place in write(); two
// swapped strings would still parse but land in the wrong members.
void GreetingResponseMessage::read(ByteBuffer& buf) {
    uid_ = ByteBufferExt::readString(buf);
    externalHost_ = ByteBufferExt::readString(buf);
    nodesInfo_ = ByteBufferExt::readSet<NodeInfo>(buf, [](ByteBuffer& b) { return NodeInfoWire::readNodeInfo(b); });
    accepted_ = ByteBufferExt::readBool(buf);
    loop_ = ByteBufferExt::readBool(buf);
}

void GreetingResponseMessage::write(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, uid_);
    ByteBufferExt::writeString(buf, externalHost_);
    ByteBufferExt::writeSet(buf, nodesInfo_,
                            [](ByteBuffer& b, const NodeInfo& info) { NodeInfoWire::writeNodeInfo(b, info); });
    ByteBufferExt::writeBool(buf, accepted_);
    ByteBufferExt::writeBool(buf, loop_);
}

bool GreetingResponseMessage::operator==(const GreetingResponseMessage& other) const {
    return uid_ == other.uid_ && externalHost_ == other.externalHost_ && nodesInfo_ == other.nodesInfo_ &&
           accepted_ == other.accepted_ && loop_ == other.loop_;
}

std::size_t GreetingResponseMessage::hash() const {
    std::size_t h = MessageHash::of(uid_);
    MessageHash::mix(h, MessageHash::of(externalHost_));
    // Order-independent, as set equality is.
    std::size_t setHash = 0;
    // Addition gives 5 + 7 = 12 for item hashes 5 and 7 in either order, while mix() would give 5
    // * 31 + 7 = 162 one way and 7 * 31 + 5 = 222 the other.
    for (const NodeInfo& info : nodesInfo_) setHash += info.hash();
    MessageHash::mix(h, setHash);
    MessageHash::mix(h, MessageHash::of(accepted_));
    MessageHash::mix(h, MessageHash::of(loop_));
    return h;
}

std::string GreetingResponseMessage::toString() const {
    std::string nodes = "[";
    bool first = true;
    for (const NodeInfo& info : nodesInfo_) {
        // The separator goes before each item but the first, so an empty set prints as [] with no
        // stray comma.
        if (!first) nodes += ", ";
        first = false;
        nodes += NodeInfoWire::toString(info);
    }
    nodes += "]";
    return "GreetingResponseMessage(uid=" + uid_ + ", externalHost=" + externalHost_ + ", nodesInfo=" + nodes +
           ", accepted=" + (accepted_ ? "true" : "false") + ", loop=" + (loop_ ? "true" : "false") + ")";
}

}  // namespace velmora
