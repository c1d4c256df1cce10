/*
 * Encodes a pending exit by handing its promoter key to the confirmed class's writer.
 */
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"

#include <utility>

#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"

namespace velmora {

UnconfirmedExitPromoterTx::UnconfirmedExitPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress,
                                                     std::string hash, std::string signature, std::string publicKey,
                                                     std::string promoterKey)
    : UnconfirmedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                             std::move(publicKey)),
      promoterKey_(std::move(promoterKey)) {}

// Calls ExitPromoterTx instead of writing the key itself: separate code could drift, and then the
// bytes of an exit would change between pool and block.
void UnconfirmedExitPromoterTx::appendPayload(Bytes& out) const { ExitPromoterTx::writePayload(out, promoterKey_); }

}  // namespace velmora
