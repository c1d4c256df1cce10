/*
 * Holds a chain's identity: an immutable network id read without locking, and a genesis hash set
 * once under the mutex and returned as a copy.
 */
#include "velmora/util/ChainSpec.h"

#include <stdexcept>
#include <utility>

namespace velmora {

// The bytes come from the member, not the moved-from parameter, so networkId_ must stay declared
// first.
ChainSpec::ChainSpec(std::string networkId)
    : networkId_(std::move(networkId)), networkIdBytes_(networkId_.begin(), networkId_.end()) {}

std::optional<std::string> ChainSpec::getGenesisHash() const {
    LockGuard lock(mutex_);
    return genesisHash_;
}

void ChainSpec::fixGenesisHash(const std::string& genesisHash) {
    LockGuard lock(mutex_);
    if (!genesisHash_) {
        genesisHash_ = genesisHash;
        return;
    }
    if (*genesisHash_ != genesisHash) throw std::logic_error("the genesis hash of the chain is fixed already");
}

}  // namespace velmora
