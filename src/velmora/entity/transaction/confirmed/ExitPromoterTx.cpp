/*
 * Writes the payload of a producer's exit, which is the promoter key alone, through a static
 * writer that the pending twin calls too.
 */
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"

#include <utility>

#include "velmora/util/ByteUtils.h"

namespace velmora {

ExitPromoterTx::ExitPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                               std::string signature, std::string publicKey, std::string promoterKey,
                               std::shared_ptr<const MainBlock> block)
    : Transaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                  std::move(publicKey), std::move(block)),
      promoterKey_(std::move(promoterKey)) {}

void ExitPromoterTx::appendPayload(Bytes& out) const { writePayload(out, promoterKey_); }

// Takes the key as an argument instead of reading a member, so UnconfirmedExitPromoterTx can call
// it; a change here alters the payload of both records.
void ExitPromoterTx::writePayload(Bytes& out, std::string_view promoterKey) { ByteUtils::appendUtf8(out, promoterKey); }

}  // namespace velmora
