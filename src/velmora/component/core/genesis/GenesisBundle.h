#pragma once

#include <string>
#include <vector>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/model/genesis/GenesisSpec.h"

namespace velmora {

// The minted genesis: the genesis accounts (treasury, anchor wallets, allocations), one producer state per
// anchor, the height-0 main block, the epoch-1 genesis block and the specification describing it all.
// Immutable once built; the records are stored as copies.
class GenesisBundle {
public:
    GenesisBundle(std::vector<AccountState> accountStates, std::vector<PromoterState> promoterStates,
                  MainBlock mainBlock, GenesisBlock genesisBlock, GenesisSpec spec);

    const std::vector<AccountState>& accountStates() const { return accountStates_; }
    const std::vector<PromoterState>& promoterStates() const { return promoterStates_; }
    const MainBlock& mainBlock() const { return mainBlock_; }
    const GenesisBlock& genesisBlock() const { return genesisBlock_; }
    const GenesisSpec& spec() const { return spec_; }

    std::string toString() const;

private:
    std::vector<AccountState> accountStates_;
    std::vector<PromoterState> promoterStates_;
    MainBlock mainBlock_;
    GenesisBlock genesisBlock_;
    GenesisSpec spec_;
};

}  // namespace velmora
