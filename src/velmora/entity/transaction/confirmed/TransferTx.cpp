/*
 * Encodes a coin transfer as its amount followed by whichever of recipient and data are present,
 * with one static writer serving this record and the pending twin.
 */
#include "velmora/entity/transaction/confirmed/TransferTx.h"

#include <utility>

#include "velmora/util/ByteUtils.h"

namespace velmora {

TransferTx::TransferTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                       std::string signature, std::string publicKey, Decimal amount,
                       std::optional<std::string> recipientAddress, std::optional<std::string> data,
                       std::shared_ptr<const MainBlock> block)
    : Transaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                  std::move(publicKey), std::move(block)),
      amount_(std::move(amount)),
      recipientAddress_(std::move(recipientAddress)),
      data_(std::move(data)) {}

void TransferTx::appendPayload(Bytes& out) const { writePayload(out, amount_, recipientAddress_, data_); }

void TransferTx::writePayload(Bytes& out, const Decimal& amount, const std::optional<std::string>& recipientAddress,
                              const std::optional<std::string>& data) {
    // The amount is written even when both optionals are empty, so the shortest payload is these
    // eight bytes.
    ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(amount));
    // A missing recipient adds no bytes and no placeholder, so the data then follows the amount
    // directly. Recipient must stay ahead of data, because the order is part of the preimage.
    if (recipientAddress) ByteUtils::appendUtf8(out, *recipientAddress);
    if (data) ByteUtils::appendUtf8(out, *data);
}

}  // namespace velmora
