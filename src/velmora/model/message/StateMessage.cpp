/*
 * Fixes the common frame of the state messages: address, hash, then whatever the derived kind
 * adds. read(), write(), equals() and hash() each do the common part and hand the rest to a
 * virtual hook.
 */
#include "velmora/model/message/StateMessage.h"

#include <typeinfo>
#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

StateMessage::StateMessage(std::string address, std::string hash)
    : address_(std::move(address)), hash_(std::move(hash)) {}

void StateMessage::read(ByteBuffer& buf) {
    address_ = ByteBufferExt::readString(buf);
    hash_ = ByteBufferExt::readString(buf);
    readFields(buf);
}

void StateMessage::write(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, address_);
    ByteBufferExt::writeString(buf, hash_);
    writeFields(buf);
}

bool StateMessage::equals(const StateMessage& other) const {
    if (this == &other) return true;
    // Must come before fieldsEqual(), whose overrides cast to their own type without a check.
    if (typeid(*this) != typeid(other)) return false;
    return address_ == other.address_ && hash_ == other.hash_ && fieldsEqual(other);
}

std::size_t StateMessage::hash() const {
    std::size_t h = MessageHash::of(address_);
    MessageHash::mix(h, MessageHash::of(hash_));
    // The kind's fields enter as one finished hash.
    MessageHash::mix(h, fieldsHash());
    return h;
}

}  // namespace velmora
