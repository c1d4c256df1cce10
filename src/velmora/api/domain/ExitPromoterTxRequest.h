#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/api/domain/SignedTxRequest.h"
#include "velmora/util/Json.h"

namespace velmora {

// The signed body of a validator exit. Every member may be absent as received; all are required in a
// valid body.
struct ExitPromoterTxRequest : SignedTxRequest {
    std::optional<std::string> validatorKey;

    // Fills a fresh body from a JSON object by exact member names; members it does not define are ignored.
    // JsonException (one line) for a value that is not of its member's type or range, or a non-object.
    static ExitPromoterTxRequest fromJson(const Json& body);
    // "ExitPromoterTxRequest[" and the members with their values in declaration order.
    std::string toString() const;

    bool operator==(const ExitPromoterTxRequest&) const = default;
};

}  // namespace velmora
