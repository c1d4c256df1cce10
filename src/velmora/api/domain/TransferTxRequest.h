#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/api/domain/SignedTxRequest.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

// The signed body of a transfer submission. Every member may be absent as received; recipientAddress and
// data are optional in a valid body.
struct TransferTxRequest : SignedTxRequest {
    std::optional<Decimal> amount;
    std::optional<std::string> recipientAddress;
    std::optional<std::string> data;

    // Fills a fresh body from a JSON object by exact member names; members it does not define are ignored.
    // JsonException (one line) for a value that is not of its member's type or range, or a non-object.
    static TransferTxRequest fromJson(const Json& body);
    // "TransferTxRequest[" and the members with their values in declaration order.
    std::string toString() const;

    bool operator==(const TransferTxRequest&) const = default;
};

}  // namespace velmora
