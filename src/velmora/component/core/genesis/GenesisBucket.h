#pragma once

#include <string>

#include "velmora/model/genesis/GenesisAllocation.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// A named allocation among the genesis inputs: the receiving address and its amount (8 fractional digits).
// Immutable value.
class GenesisBucket {
public:
    GenesisBucket(std::string address, Decimal balance);

    const std::string& address() const { return address_; }
    const Decimal& balance() const { return balance_; }

    // The allocation with the amount's plain text, every fractional digit kept.
    GenesisAllocation toSpec() const;

    bool operator==(const GenesisBucket&) const = default;
    std::string toString() const;

private:
    std::string address_;
    Decimal balance_;
};

}  // namespace velmora
