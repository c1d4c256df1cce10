/*
 * Implements a pair of strings, replaced one at a time by copying. The signature is stored as
 * given and is not checked against the hash here.
 */
#include "velmora/model/genesis/GenesisBlockPin.h"

#include <boost/container_hash/hash.hpp>
#include <utility>

namespace velmora {

GenesisBlockPin::GenesisBlockPin(std::string hash, std::string signature)
    : hash_(std::move(hash)), signature_(std::move(signature)) {}

GenesisBlockPin GenesisBlockPin::withHash(std::string v) const { return GenesisBlockPin(std::move(v), signature_); }
GenesisBlockPin GenesisBlockPin::withSignature(std::string v) const { return GenesisBlockPin(hash_, std::move(v)); }

// Named hashCode because hash() already returns the stored block hash; this value serves only
// hashed containers.
std::size_t GenesisBlockPin::hashCode() const {
    std::size_t seed = 0;
    boost::hash_combine(seed, hash_);
    boost::hash_combine(seed, signature_);
    return seed;
}

std::string GenesisBlockPin::toString() const {
    return "GenesisBlockPin[hash=" + hash_ + ", signature=" + signature_ + "]";
}

}  // namespace velmora
