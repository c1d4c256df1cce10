#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

// Whether slashing evidence proves that a producer signed votes for two different blocks in one slot and
// stage. A vote's signature covers the single SHA-256 of its vote text: the decimal stage id, the block hash,
// the voter's public key and the decimal slot, concatenated as UTF-8. Pure; safe on any thread.
class EquivocationProof {
public:
    EquivocationProof() = delete;

    // False for equal hashes and for any signature that does not verify; a signature text that is not
    // Base64 raises the decoding error of SignatureUtils::verify.
    static bool verify(std::string_view offenderPublicKey, int64_t slot, int32_t stageId, std::string_view hashA,
                       std::string_view signatureA, std::string_view hashB, std::string_view signatureB);
    static std::string voteText(int32_t stageId, std::string_view blockHash, std::string_view publicKey, int64_t slot);
    // SHA-256 of the vote text, 32 bytes.
    static Bytes voteDigest(int32_t stageId, std::string_view blockHash, std::string_view publicKey, int64_t slot);
};

}  // namespace velmora
