#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/util/Decimal.h"

namespace velmora {

// The members every signed-transaction request body carries. Every member may be absent as received.
struct SignedTxRequest {
    std::optional<int64_t> timestamp;
    std::optional<Decimal> fee;
    std::optional<std::string> senderAddress;
    std::optional<std::string> hash;
    std::optional<std::string> senderSignature;
    std::optional<std::string> senderPublicKey;
    std::optional<int64_t> nonce;

    bool operator==(const SignedTxRequest&) const = default;
};

}  // namespace velmora
