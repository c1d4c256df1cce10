/*
 * Turns a registration's deposit and promoter key into payload bytes, through a static writer
 * shared with UnconfirmedPromoterTx.
 */
#include "velmora/entity/transaction/confirmed/PromoterTx.h"

#include <utility>

#include "velmora/util/ByteUtils.h"

namespace velmora {

PromoterTx::PromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                       std::string signature, std::string publicKey, std::string promoterKey, Decimal amount,
                       std::shared_ptr<const MainBlock> block)
    : Transaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                  std::move(publicKey), std::move(block)),
      promoterKey_(std::move(promoterKey)),
      amount_(std::move(amount)) {}

void PromoterTx::appendPayload(Bytes& out) const { writePayload(out, amount_, promoterKey_); }

// Takes the amount before the key, the reverse of the constructor's order, and that is also the
// byte order.
void PromoterTx::writePayload(Bytes& out, const Decimal& amount, std::string_view promoterKey) {
    // The deposit fills eight big-endian bytes whatever its size, so the key's part starts at
    // payload offset 8.
    ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(amount));
    ByteUtils::appendUtf8(out, promoterKey);
}

}  // namespace velmora
