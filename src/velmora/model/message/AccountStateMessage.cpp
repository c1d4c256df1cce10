/*
 * Supplies the account part of a state message: balance first, then nonce, in the same order for
 * reading and writing, since the buffer carries no field names here.
 */
#include "velmora/model/message/AccountStateMessage.h"

#include <stdexcept>
#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

AccountStateMessage::AccountStateMessage(std::string address, std::string hash, Decimal balance, int64_t nonce)
    : StateMessage(std::move(address), std::move(hash)), balance_(std::move(balance)), nonce_(nonce) {}

void AccountStateMessage::readFields(ByteBuffer& buf) {
    balance_ = ByteBufferExt::readDecimal(buf);
    nonce_ = buf.readInt64();
}

void AccountStateMessage::writeFields(ByteBuffer& buf) const {
    // A default-constructed message has no balance until one is set or read. The test comes before
    // the first write, so a refusal adds none of these fields to the buffer.
    if (!balance_) throw std::logic_error("Cannot write an account state message without its balance");
    ByteBufferExt::writeDecimal(buf, *balance_);
    buf.writeInt64(nonce_);
}

bool AccountStateMessage::fieldsEqual(const StateMessage& other) const {
    // The cast is unchecked: the caller must pass an AccountStateMessage.
    const auto& o = static_cast<const AccountStateMessage&>(other);
    // Two absent balances compare equal.
    return balance_ == o.balance_ && nonce_ == o.nonce_;
}

std::size_t AccountStateMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(balance_);
    MessageHash::mix(h, MessageHash::of(nonce_));
    return h;
}

}  // namespace velmora
