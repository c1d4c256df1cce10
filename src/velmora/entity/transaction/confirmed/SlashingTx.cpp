/*
 * Encodes the evidence of a double vote as payload bytes. A record hands its fields to a static
 * writer, which appends the offender's key, the slot, the stage and then the two votes.
 * UnconfirmedSlashingTx calls the same writer, so pending and confirmed evidence keep one layout.
 */
#include "velmora/entity/transaction/confirmed/SlashingTx.h"

#include <utility>

#include "velmora/util/ByteUtils.h"

namespace velmora {

SlashingTx::SlashingTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                       std::string signature, std::string publicKey, std::string offenderPublicKey, int64_t slot,
                       int32_t stageId, std::string hashA, std::string signatureA, std::string hashB,
                       std::string signatureB, std::shared_ptr<const MainBlock> block)
    : Transaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                  std::move(publicKey), std::move(block)),
      offenderPublicKey_(std::move(offenderPublicKey)),
      slot_(slot),
      stageId_(stageId),
      hashA_(std::move(hashA)),
      signatureA_(std::move(signatureA)),
      hashB_(std::move(hashB)),
      signatureB_(std::move(signatureB)) {}

void SlashingTx::appendPayload(Bytes& out) const {
    writePayload(out, offenderPublicKey_, slot_, stageId_, hashA_, signatureA_, hashB_, signatureB_);
}

void SlashingTx::writePayload(Bytes& out, std::string_view offenderPublicKey, int64_t slot, int32_t stageId,
                              std::string_view hashA, std::string_view signatureA, std::string_view hashB,
                              std::string_view signatureB) {
    ByteUtils::appendUtf8(out, offenderPublicKey);
    // Slot and stage are written as decimal text, not as fixed-width integers: slot 120 becomes
    // the three characters "120".
    ByteUtils::appendUtf8(out, std::to_string(slot));
    // The stage is the numeric id, so a PREPARE vote, id 2, is written as "2" and not by its name.
    ByteUtils::appendUtf8(out, std::to_string(stageId));
    // Each hash is followed by its own signature. The pairs are not sorted, so swapping vote A
    // with vote B gives a different payload for the same evidence.
    ByteUtils::appendUtf8(out, hashA);
    ByteUtils::appendUtf8(out, signatureA);
    ByteUtils::appendUtf8(out, hashB);
    ByteUtils::appendUtf8(out, signatureB);
}

}  // namespace velmora
