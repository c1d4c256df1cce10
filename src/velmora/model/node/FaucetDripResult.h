#pragma once

#include <string>

#include "velmora/util/Decimal.h"

namespace velmora {

// The answer of a successful drip: the pending transfer's hash, the lower-cased recipient and the amount
// setting as written (not rescaled).
struct FaucetDripResult {
    std::string hash;
    std::string address;
    Decimal amount;

    bool operator==(const FaucetDripResult&) const = default;
};

}  // namespace velmora
