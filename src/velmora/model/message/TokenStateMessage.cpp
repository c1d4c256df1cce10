/*
 * Stores two forms of token state in one class, chosen by kind_. Kind 0 travels with symbol, name,
 * decimals, cap, total supply and issuer; any other kind travels with a balance alone. kind_ goes
 * first on the wire, because the reader needs it to know what follows.
 */
#include "velmora/model/message/TokenStateMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

// Keeps all values as passed, whatever the kind, but writeFields() sends only those of the chosen
// form: kind 0 with balance 5 comes back from the wire with balance 0.
TokenStateMessage::TokenStateMessage(std::string address, std::string hash, int8_t kind, std::string symbol,
                                     std::string name, int32_t decimals, BigInt cap, BigInt totalSupply,
                                     std::string issuer, BigInt balance)
    : StateMessage(std::move(address), std::move(hash)),
      kind_(kind),
      symbol_(std::move(symbol)),
      name_(std::move(name)),
      decimals_(decimals),
      cap_(std::move(cap)),
      totalSupply_(std::move(totalSupply)),
      issuer_(std::move(issuer)),
      balance_(std::move(balance)) {}

void TokenStateMessage::readFields(ByteBuffer& buf) {
    kind_ = buf.readInt8();
    if (kind_ == 0) {
        symbol_ = ByteBufferExt::readString(buf);
        name_ = ByteBufferExt::readString(buf);
        decimals_ = buf.readInt32();
        cap_ = ByteBufferExt::readInteger(buf);
        totalSupply_ = ByteBufferExt::readInteger(buf);
        issuer_ = ByteBufferExt::readString(buf);
        // Resets the field that this form does not carry, so a reused instance keeps no old
        // balance and compares equal to a freshly read one.
        balance_ = 0;
    } else {
        balance_ = ByteBufferExt::readInteger(buf);
        symbol_.clear();
        name_.clear();
        issuer_.clear();
        decimals_ = 0;
        cap_ = 0;
        totalSupply_ = 0;
    }
}

void TokenStateMessage::writeFields(ByteBuffer& buf) const {
    buf.writeInt8(kind_);
    if (kind_ == 0) {
        ByteBufferExt::writeString(buf, symbol_);
        ByteBufferExt::writeString(buf, name_);
        buf.writeInt32(decimals_);
        ByteBufferExt::writeInteger(buf, cap_);
        ByteBufferExt::writeInteger(buf, totalSupply_);
        ByteBufferExt::writeString(buf, issuer_);
    } else {
        ByteBufferExt::writeInteger(buf, balance_);
    }
}

bool TokenStateMessage::fieldsEqual(const StateMessage& other) const {
    const auto& o = static_cast<const TokenStateMessage&>(other);
    // Compares the fields of both forms, including those that are not sent for this kind.
    return kind_ == o.kind_ && symbol_ == o.symbol_ && name_ == o.name_ && decimals_ == o.decimals_ && cap_ == o.cap_ &&
           totalSupply_ == o.totalSupply_ && issuer_ == o.issuer_ && balance_ == o.balance_;
}

std::size_t TokenStateMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(kind_);
    // Hashing fewer fields than fieldsEqual() compares is allowed: equal objects still agree,
    // while tokens that differ only in, say, name share a hash.
    MessageHash::mix(h, MessageHash::of(balance_));
    return h;
}

}  // namespace velmora
