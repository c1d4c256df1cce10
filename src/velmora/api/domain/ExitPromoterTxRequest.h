#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/api/domain/SignedTxRequest.h"

namespace velmora {

// The signed body of a validator exit. Every member may be absent as received; all are required in a
// valid body.
struct ExitPromoterTxRequest : SignedTxRequest {
    std::optional<std::string> validatorKey;
};

}  // namespace velmora
