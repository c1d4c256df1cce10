#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/util/Decimal.h"

namespace velmora {

// The signed body of a validator exit. Every member may be absent as received; all are required in a
// valid body.
struct ExitPromoterTxRequest {
    std::optional<int64_t> timestamp;
    std::optional<Decimal> fee;
    std::optional<std::string> senderAddress;
    std::optional<std::string> hash;
    std::optional<std::string> senderSignature;
    std::optional<std::string> senderPublicKey;
    std::optional<int64_t> nonce;
    std::optional<std::string> validatorKey;
};

}  // namespace velmora
