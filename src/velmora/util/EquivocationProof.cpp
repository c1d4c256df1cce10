/*
 * Checks double-vote evidence by rebuilding the text of both votes from the claimed fields,
 * hashing each and checking its signature against the same key.
 */
#include "velmora/util/EquivocationProof.h"

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

std::string EquivocationProof::voteText(int32_t stageId, std::string_view blockHash, std::string_view publicKey,
                                        int64_t slot) {
    // The parts are joined without separators: stage 2 and slot 15 give "2", the hash, the key,
    // then "15".
    std::string text = std::to_string(stageId);
    text.append(blockHash);
    text.append(publicKey);
    text.append(std::to_string(slot));
    return text;
}

Bytes EquivocationProof::voteDigest(int32_t stageId, std::string_view blockHash, std::string_view publicKey,
                                    int64_t slot) {
    return HashUtils::sha256(asBytes(voteText(stageId, blockHash, publicKey, slot)));
}

bool EquivocationProof::verify(std::string_view offenderPublicKey, int64_t slot, int32_t stageId,
                               std::string_view hashA, std::string_view signatureA, std::string_view hashB,
                               std::string_view signatureB) {
    if (hashA == hashB) return false;
    const Bytes key = ByteUtils::fromHexString(offenderPublicKey);
    // The key enters the digest as the given text but the check as bytes, so its spelling, letter
    // case included, must match what was signed.
    if (!SignatureUtils::verify(voteDigest(stageId, hashA, offenderPublicKey, slot), signatureA, key)) return false;
    return SignatureUtils::verify(voteDigest(stageId, hashB, offenderPublicKey, slot), signatureB, key);
}

}  // namespace velmora
