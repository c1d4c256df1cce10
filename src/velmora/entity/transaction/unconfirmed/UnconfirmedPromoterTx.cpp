/*
 * Encodes a pending registration by handing deposit and promoter key to the confirmed class's
 * writer.
 */
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"

#include <utility>

#include "velmora/entity/transaction/confirmed/PromoterTx.h"

namespace velmora {

UnconfirmedPromoterTx::UnconfirmedPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress,
                                             std::string hash, std::string signature, std::string publicKey,
                                             std::string promoterKey, Decimal amount)
    : UnconfirmedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                             std::move(publicKey)),
      promoterKey_(std::move(promoterKey)),
      amount_(std::move(amount)) {}

// The arguments follow the writer's order, amount then key, not the constructor's. The layout is
// defined in PromoterTx alone, so change it there.
void UnconfirmedPromoterTx::appendPayload(Bytes& out) const { PromoterTx::writePayload(out, amount_, promoterKey_); }

}  // namespace velmora
