#pragma once

#include <atomic>
#include <string>

namespace velmora {

class ChainSpec;
class ConsensusProperties;
class GenesisHolder;

// Fixes, once at start, the identity of the chain this node runs: the genesis hash of the ledger's chain
// spec (whose network id is the consensus setting's), and the chain-spec digest that peers compare.
// Read-only afterwards; any thread may read it.
class ChainSpecHolder {
public:
    // The collaborators must outlive the holder.
    ChainSpecHolder(const ConsensusProperties& consensusProperties, const GenesisHolder& genesisHolder,
                    ChainSpec& chainSpec);

    // Start-up, after the genesis holder's. std::runtime_error when consensus.network-id is empty;
    // std::logic_error when the chain spec was made for another network.
    void init();
    const ChainSpec& chainSpec() const noexcept { return chainSpec_; }
    // The double SHA-256 hex of the consensus settings and the genesis hash; std::logic_error before init().
    const std::string& digest() const;

private:
    const ConsensusProperties& consensusProperties_;
    const GenesisHolder& genesisHolder_;
    ChainSpec& chainSpec_;
    std::string chainSpecDigest_;
    std::atomic<bool> ready_{false};
};

}  // namespace velmora
