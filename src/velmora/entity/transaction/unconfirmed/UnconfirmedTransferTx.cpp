/*
 * Encodes a pending transfer by handing amount, recipient and data to the confirmed class's
 * writer.
 */
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"

#include <utility>

#include "velmora/entity/transaction/confirmed/TransferTx.h"

namespace velmora {

UnconfirmedTransferTx::UnconfirmedTransferTx(int64_t timestamp, Decimal fee, std::string senderAddress,
                                             std::string hash, std::string signature, std::string publicKey,
                                             Decimal amount, std::optional<std::string> recipientAddress,
                                             std::optional<std::string> data)
    : UnconfirmedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                             std::move(publicKey)),
      amount_(std::move(amount)),
      recipientAddress_(std::move(recipientAddress)),
      data_(std::move(data)) {}

// The optionals are passed without being unwrapped, since the writer decides what a missing one
// means: it adds no bytes. A default text put in here would change the preimage.
void UnconfirmedTransferTx::appendPayload(Bytes& out) const {
    TransferTx::writePayload(out, amount_, recipientAddress_, data_);
}

}  // namespace velmora
