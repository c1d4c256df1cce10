/*
 * Implements an address and balance pair whose with-methods return a new object and leave the
 * original as it was. Both strings are kept exactly as given, without parsing.
 */
#include "velmora/model/genesis/GenesisAllocation.h"

#include <boost/container_hash/hash.hpp>
#include <utility>

namespace velmora {

GenesisAllocation::GenesisAllocation(std::string address, std::string balance)
    : address_(std::move(address)), balance_(std::move(balance)) {}

GenesisAllocation GenesisAllocation::withAddress(std::string v) const {
    return GenesisAllocation(std::move(v), balance_);
}
GenesisAllocation GenesisAllocation::withBalance(std::string v) const {
    return GenesisAllocation(address_, std::move(v));
}

// Covers the same two fields as operator==, so equal allocations hash alike; the balance counts as
// text, so "1" and "1.0" differ.
std::size_t GenesisAllocation::hash() const {
    std::size_t seed = 0;
    boost::hash_combine(seed, address_);
    boost::hash_combine(seed, balance_);
    return seed;
}

std::string GenesisAllocation::toString() const {
    return "GenesisAllocation[address=" + address_ + ", balance=" + balance_ + "]";
}

}  // namespace velmora
