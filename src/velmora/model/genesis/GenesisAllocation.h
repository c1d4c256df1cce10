#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmora {

// One named allocation of a genesis (founder, distribution, development fund): the receiving account and
// its opening balance as genesis-amount text. Immutable value.
class GenesisAllocation {
public:
    GenesisAllocation(std::string address, std::string balance);

    const std::string& address() const { return address_; }
    const std::string& balance() const { return balance_; }

    GenesisAllocation withAddress(std::string v) const;
    GenesisAllocation withBalance(std::string v) const;

    bool operator==(const GenesisAllocation&) const = default;
    std::size_t hash() const;
    std::string toString() const;

private:
    std::string address_;
    std::string balance_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::GenesisAllocation> {
    std::size_t operator()(const velmora::GenesisAllocation& v) const noexcept { return v.hash(); }
};
