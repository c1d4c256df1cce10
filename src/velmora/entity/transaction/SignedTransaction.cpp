/*
 * Assembles the bytes that a transaction's hash is taken over. appendHead() writes the shared
 * fields, and the kind's payload follows it. bytes() takes both from the object, while preimage()
 * takes loose values and a ready payload; using the same head keeps the two results equal for
 * equal input.
 */
#include "velmora/entity/transaction/SignedTransaction.h"

#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"

namespace velmora {

SignedTransaction::SignedTransaction(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                                     std::string signature, std::string publicKey, int64_t nonce)
    : timestamp_(timestamp),
      fee_(std::move(fee)),
      senderAddress_(std::move(senderAddress)),
      hash_(std::move(hash)),
      signature_(std::move(signature)),
      publicKey_(std::move(publicKey)),
      nonce_(nonce) {}

void SignedTransaction::appendHead(Bytes& out, const ChainSpec& chainSpec, int64_t timestamp, const Decimal& fee,
                                   int64_t nonce, std::string_view senderAddress) {
    const Bytes& network = chainSpec.networkIdBytes();
    // 24 is the three 8-byte integers; the extra 96 leaves room for what is appended after the
    // head. A longer payload just makes the buffer grow.
    out.reserve(out.size() + network.size() + 24 + senderAddress.size() + 96);
    ByteUtils::appendBytes(out, network);
    ByteUtils::appendInt64BE(out, timestamp);
    ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(fee));
    ByteUtils::appendInt64BE(out, nonce);
    ByteUtils::appendUtf8(out, senderAddress);
}

Bytes SignedTransaction::preimage(const ChainSpec& chainSpec, int64_t timestamp, const Decimal& fee, int64_t nonce,
                                  std::string_view senderAddress, ByteSpan payload) {
    Bytes out;
    appendHead(out, chainSpec, timestamp, fee, nonce, senderAddress);
    ByteUtils::appendBytes(out, payload);
    return out;
}

Bytes SignedTransaction::bytes(const ChainSpec& chainSpec) const {
    Bytes out;
    appendHead(out, chainSpec, timestamp_, fee_, nonce_, senderAddress_);
    // Virtual call: the concrete kind appends straight into the same buffer, avoiding the
    // temporary that payload() would create.
    appendPayload(out);
    return out;
}

Bytes SignedTransaction::payload() const {
    Bytes out;
    appendPayload(out);
    return out;
}

}  // namespace velmora
