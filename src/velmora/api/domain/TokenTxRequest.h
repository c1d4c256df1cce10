#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/api/domain/SignedTxRequest.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// The signed body of a token operation. Every member may be absent as received; the common members and
// op are required in a valid body, the operation fields depend on the operation.
struct TokenTxRequest : SignedTxRequest {
    std::optional<int8_t> op;
    std::optional<std::string> tokenId;
    std::optional<std::string> symbol;
    std::optional<std::string> name;
    std::optional<int32_t> decimals;
    std::optional<BigInt> cap;
    std::optional<BigInt> amount;
    std::optional<std::string> recipient;
};

}  // namespace velmora
