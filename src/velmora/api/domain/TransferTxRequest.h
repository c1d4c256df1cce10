#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/api/domain/SignedTxRequest.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// The signed body of a transfer submission. Every member may be absent as received; recipientAddress and
// data are optional in a valid body.
struct TransferTxRequest : SignedTxRequest {
    std::optional<Decimal> amount;
    std::optional<std::string> recipientAddress;
    std::optional<std::string> data;
};

}  // namespace velmora
