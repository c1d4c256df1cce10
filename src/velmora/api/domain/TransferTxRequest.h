#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/util/Decimal.h"

namespace velmora {

// The signed body of a transfer submission. Every member may be absent as received; recipientAddress and
// data are optional in a valid body.
struct TransferTxRequest {
    std::optional<int64_t> timestamp;
    std::optional<Decimal> fee;
    std::optional<std::string> senderAddress;
    std::optional<std::string> hash;
    std::optional<std::string> senderSignature;
    std::optional<std::string> senderPublicKey;
    std::optional<int64_t> nonce;
    std::optional<Decimal> amount;
    std::optional<std::string> recipientAddress;
    std::optional<std::string> data;
};

}  // namespace velmora
