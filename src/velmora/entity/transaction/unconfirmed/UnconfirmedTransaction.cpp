/*
 * Assembles the bytes of a pending transaction from a common head and a payload supplied by the
 * concrete type.
 */
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

UnconfirmedTransaction::UnconfirmedTransaction(int64_t timestamp, Decimal fee, std::string senderAddress,
                                               std::string hash, std::string signature, std::string publicKey,
                                               int64_t nonce)
    : timestamp_(timestamp),
      fee_(std::move(fee)),
      senderAddress_(std::move(senderAddress)),
      hash_(std::move(hash)),
      signature_(std::move(signature)),
      publicKey_(std::move(publicKey)),
      nonce_(nonce) {}

Bytes UnconfirmedTransaction::bytes() const {
    Bytes out;
    // The head goes first because order is part of the preimage; reversed, the same fields would
    // hash differently.
    Transaction::appendHead(out, timestamp_, fee_, nonce_, senderAddress_);
    appendPayload(out);
    return out;
}

// Gives the type's own part without the head, through the same virtual call as bytes.
Bytes UnconfirmedTransaction::payload() const {
    Bytes out;
    appendPayload(out);
    return out;
}

}  // namespace velmora
