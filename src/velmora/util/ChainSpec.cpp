#include "velmora/util/ChainSpec.h"

#include <stdexcept>
#include <utility>

namespace velmora {

ChainSpec::ChainSpec(std::string networkId)
    : networkId_(std::move(networkId)), networkIdBytes_(networkId_.begin(), networkId_.end()) {}

std::optional<std::string> ChainSpec::getGenesisHash() const {
    auto hash = genesisHash_.load(std::memory_order_acquire);
    if (!hash) return std::nullopt;
    return *hash;
}

void ChainSpec::fixGenesisHash(const std::string& genesisHash) {
    auto fixed = std::make_shared<const std::string>(genesisHash);
    std::shared_ptr<const std::string> expected;
    if (genesisHash_.compare_exchange_strong(expected, fixed, std::memory_order_acq_rel)) return;
    if (*expected != genesisHash) throw std::logic_error("the genesis hash of the chain is fixed already");
}

}  // namespace velmora
