/*
 * Implements a three-string value: each with-method builds a new object from one replacement and
 * copies of the other two fields. No string is checked or normalised here, so equality and hashing
 * follow the exact text.
 */
#include "velmora/model/genesis/GenesisAnchorSpec.h"

#include <boost/container_hash/hash.hpp>
#include <utility>

namespace velmora {

GenesisAnchorSpec::GenesisAnchorSpec(std::string masterPublic, std::string walletAddress, std::string balance)
    : masterPublic_(std::move(masterPublic)), walletAddress_(std::move(walletAddress)), balance_(std::move(balance)) {}

GenesisAnchorSpec GenesisAnchorSpec::withMasterPublic(std::string v) const {
    return GenesisAnchorSpec(std::move(v), walletAddress_, balance_);
}
GenesisAnchorSpec GenesisAnchorSpec::withWalletAddress(std::string v) const {
    return GenesisAnchorSpec(masterPublic_, std::move(v), balance_);
}
GenesisAnchorSpec GenesisAnchorSpec::withBalance(std::string v) const {
    return GenesisAnchorSpec(masterPublic_, walletAddress_, std::move(v));
}

// A field added to the class must not be hashed unless operator== compares it too, or equal specs
// could land in different buckets. The mixing order matters: swapping two differing fields
// normally changes the result.
std::size_t GenesisAnchorSpec::hash() const {
    std::size_t seed = 0;
    boost::hash_combine(seed, masterPublic_);
    boost::hash_combine(seed, walletAddress_);
    boost::hash_combine(seed, balance_);
    return seed;
}

std::string GenesisAnchorSpec::toString() const {
    return "GenesisAnchorSpec[masterPublic=" + masterPublic_ + ", walletAddress=" + walletAddress_ +
           ", balance=" + balance_ + "]";
}

}  // namespace velmora
