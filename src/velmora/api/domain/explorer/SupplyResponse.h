#pragma once

#include <string>
#include <vector>

#include "velmora/api/domain/explorer/SupplyBucket.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

// The supply report: the maximum supply, what circulates of it, and the non-circulating accounts in the
// order they were collected.
struct SupplyResponse {
    Decimal total;
    Decimal circulating;
    std::vector<SupplyBucket> nonCirculating;

    // {"total", "circulating", "nonCirculating"} in this order.
    Json toJson() const;
    // The text of the plain-number answers: trailing fraction zeros removed, no exponent ("100000000", "1.5",
    // "0", "-2").
    static std::string plain(const Decimal& value);
    bool operator==(const SupplyResponse&) const = default;
};

}  // namespace velmora
