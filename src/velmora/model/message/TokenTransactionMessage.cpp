/*
 * Turns the token part of a transaction into bytes and back, and supplies its share of equality
 * and hashing. The base class handles the header first and then calls readFields or writeFields,
 * so both start right after the nonce. They must keep the same field order and widths, because
 * nothing written here names a field. Equality looks at the whole token part, while the hash uses
 * a small part of it.
 */
#include "velmora/model/message/TokenTransactionMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

// Takes no nonce, so it stays 0 until setNonce or read changes it.
TokenTransactionMessage::TokenTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress,
                                                 std::string hash, std::string signature, std::string publicKey,
                                                 int8_t op, std::string tokenId, std::string symbol, std::string name,
                                                 int32_t decimals, std::optional<BigInt> cap,
                                                 std::optional<BigInt> amount, std::optional<std::string> recipient)
    : TransactionMessage(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                         std::move(publicKey)),
      op_(op),
      tokenId_(std::move(tokenId)),
      symbol_(std::move(symbol)),
      name_(std::move(name)),
      decimals_(decimals),
      cap_(std::move(cap)),
      amount_(std::move(amount)),
      recipient_(std::move(recipient)) {}

// Replaces each token field, so a reused object keeps no earlier token values.
void TokenTransactionMessage::readFields(ByteBuffer& buf) {
    op_ = buf.readInt8();
    tokenId_ = ByteBufferExt::readString(buf);
    symbol_ = ByteBufferExt::readString(buf);
    name_ = ByteBufferExt::readString(buf);
    decimals_ = buf.readInt32();
    cap_ = ByteBufferExt::readNullableInteger(buf);
    amount_ = ByteBufferExt::readNullableInteger(buf);
    recipient_ = ByteBufferExt::readNullableString(buf);
}

void TokenTransactionMessage::writeFields(ByteBuffer& buf) const {
    buf.writeInt8(op_);
    ByteBufferExt::writeString(buf, tokenId_);
    ByteBufferExt::writeString(buf, symbol_);
    ByteBufferExt::writeString(buf, name_);
    buf.writeInt32(decimals_);
    ByteBufferExt::writeNullableInteger(buf, cap_);
    ByteBufferExt::writeNullableInteger(buf, amount_);
    ByteBufferExt::writeNullableString(buf, recipient_);
}

// The downcast relies on TransactionMessage::equals having compared the exact types first.
bool TokenTransactionMessage::fieldsEqual(const TransactionMessage& other) const {
    const auto& o = static_cast<const TokenTransactionMessage&>(other);
    // Two absent caps are equal, but an absent cap differs from a cap of zero.
    return op_ == o.op_ && tokenId_ == o.tokenId_ && symbol_ == o.symbol_ && name_ == o.name_ &&
           decimals_ == o.decimals_ && cap_ == o.cap_ && amount_ == o.amount_ && recipient_ == o.recipient_;
}

// Messages that differ only in amount, say 5 and 7, share a hash and are told apart by
// fieldsEqual; equal messages still hash alike.
std::size_t TokenTransactionMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(op_);
    MessageHash::mix(h, MessageHash::of(tokenId_));
    return h;
}

}  // namespace velmora
