#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/api/domain/SignedTxRequest.h"
#include "velmora/util/BigInt.h"
#include "velmora/util/Json.h"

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

    // Fills a fresh body from a JSON object by exact member names; members it does not define are ignored.
    // JsonException (one line) for a value that is not of its member's type or range, or a non-object.
    static TokenTxRequest fromJson(const Json& body);
    // "TokenTxRequest[" and the members with their values in declaration order.
    std::string toString() const;

    bool operator==(const TokenTxRequest&) const = default;
};

}  // namespace velmora
