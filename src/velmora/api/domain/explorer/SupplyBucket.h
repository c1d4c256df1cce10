#pragma once

#include <string>

#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

// One account whose coins do not circulate: its label ("treasury", "founder", "ecosystem", "validator",
// "project"), its address as written where it came from, and its committed balance.
struct SupplyBucket {
    std::string label;
    std::string address;
    Decimal balance;

    // {"label", "address", "balance"} in this order.
    Json toJson() const;
    bool operator==(const SupplyBucket&) const = default;
};

}  // namespace velmora
