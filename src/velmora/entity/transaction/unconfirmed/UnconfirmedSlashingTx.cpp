/*
 * Encodes pending double-vote evidence through the confirmed class's writer, so the layout is
 * defined in one place.
 */
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"

#include <utility>

#include "velmora/entity/transaction/confirmed/SlashingTx.h"

namespace velmora {

UnconfirmedSlashingTx::UnconfirmedSlashingTx(int64_t timestamp, Decimal fee, std::string senderAddress,
                                             std::string hash, std::string signature, std::string publicKey,
                                             std::string offenderPublicKey, int64_t slot, int32_t stageId,
                                             std::string hashA, std::string signatureA, std::string hashB,
                                             std::string signatureB)
    : UnconfirmedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                             std::move(publicKey)),
      offenderPublicKey_(std::move(offenderPublicKey)),
      slot_(slot),
      stageId_(stageId),
      hashA_(std::move(hashA)),
      signatureA_(std::move(signatureA)),
      hashB_(std::move(hashB)),
      signatureB_(std::move(signatureB)) {}

// All seven evidence fields go over unchanged; slot and stage are turned into text inside the
// writer, not here. Keep the two hash and signature pairs in the stored order, since exchanging
// them would change the preimage.
void UnconfirmedSlashingTx::appendPayload(Bytes& out) const {
    SlashingTx::writePayload(out, offenderPublicKey_, slot_, stageId_, hashA_, signatureA_, hashB_, signatureB_);
}

}  // namespace velmora
