/*
 * Ties the consensus settings, the genesis hash and the ledger's chain spec together in one
 * start-up step, then publishes the resulting digest to readers through an atomic flag.
 */
#include "velmora/component/core/ChainSpecHolder.h"

#include <stdexcept>

#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/ChainSpec.h"

namespace velmora {

ChainSpecHolder::ChainSpecHolder(const ConsensusProperties& consensusProperties, const GenesisHolder& genesisHolder,
                                 ChainSpec& chainSpec)
    : consensusProperties_(consensusProperties), genesisHolder_(genesisHolder), chainSpec_(chainSpec) {}

void ChainSpecHolder::init() {
    if (ready_.load(std::memory_order_acquire)) throw std::logic_error("ChainSpecHolder.init ran twice");
    const std::string& networkId = consensusProperties_.getNetworkId();
    if (networkId.empty()) {
        throw std::runtime_error("consensus.network-id is required: set the network this node belongs to");
    }
    // Checked before the genesis hash is fixed, so a mismatch throws with the chain spec still
    // unchanged and digest still refusing to answer.
    if (chainSpec_.getNetworkId() != networkId) {
        throw std::logic_error("the ledger's chain spec is for network '" + chainSpec_.getNetworkId() + "', not '" +
                               networkId + "'");
    }
    const std::string& genesisHash = genesisHolder_.genesisHash();
    chainSpec_.fixGenesisHash(genesisHash);
    chainSpecDigest_ = consensusProperties_.chainSpecDigest(genesisHash);
    // Must stay the last step: the release store pairs with the acquire load in digest, so a
    // thread that sees true also sees the finished digest text.
    ready_.store(true, std::memory_order_release);
}

const std::string& ChainSpecHolder::digest() const {
    if (!ready_.load(std::memory_order_acquire)) {
        throw std::logic_error("the chain-spec digest is not fixed yet (ChainSpecHolder.init has not run)");
    }
    return chainSpecDigest_;
}

}  // namespace velmora
