#pragma once

#include <atomic>
#include <string>

namespace velmora {

class ConsensusProperties;
class GenesisHolder;

// Fixes, once at start, the identity of the chain this node runs: the network id and genesis hash of
// ChainSpec, and the chain-spec digest that peers compare. Read-only afterwards; any thread may read it.
class ChainSpecHolder {
public:
    // The collaborators must outlive the holder.
    ChainSpecHolder(const ConsensusProperties& consensusProperties, const GenesisHolder& genesisHolder);

    // Start-up, after the genesis holder's. std::runtime_error when consensus.network-id is empty.
    void init();
    // The double SHA-256 hex of the consensus settings and the genesis hash; std::logic_error before init().
    const std::string& digest() const;

private:
    const ConsensusProperties& consensusProperties_;
    const GenesisHolder& genesisHolder_;
    std::string chainSpecDigest_;
    std::atomic<bool> ready_{false};
};

}  // namespace velmora
