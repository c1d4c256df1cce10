/*
 * Encodes a pending token operation through the TokenPayload helper, where the other pending types
 * call a writer on their confirmed twin.
 */
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"

#include <utility>

#include "velmora/util/TokenPayload.h"

namespace velmora {

UnconfirmedTokenTx::UnconfirmedTokenTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                                       std::string signature, std::string publicKey, int8_t op, std::string tokenId,
                                       std::string symbol, std::string name, int32_t decimals,
                                       std::optional<BigInt> cap, std::optional<BigInt> amount,
                                       std::optional<std::string> recipient)
    : UnconfirmedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                             std::move(publicKey)),
      op_(op),
      tokenId_(std::move(tokenId)),
      symbol_(std::move(symbol)),
      name_(std::move(name)),
      decimals_(decimals),
      cap_(std::move(cap)),
      amount_(std::move(amount)),
      recipient_(std::move(recipient)) {}

// The whole field set is passed whatever the op is, so any choice by operation is left to the
// helper. Cap, amount and recipient go over as optionals, so a missing value reaches it as missing
// and not as zero.
void UnconfirmedTokenTx::appendPayload(Bytes& out) const {
    TokenPayload::appendTo(out, op_, tokenId_, symbol_, name_, decimals_, cap_, amount_, recipient_);
}

}  // namespace velmora
