/*
 * Takes over the finished genesis records and renders them as one line of text.
 */
#include "velmora/component/core/genesis/GenesisBundle.h"

#include <utility>

namespace velmora {

// The parameters are taken by value and moved on, so a caller that moves its vectors and blocks in
// avoids copying them.
GenesisBundle::GenesisBundle(std::vector<AccountState> accountStates, std::vector<PromoterState> promoterStates,
                             MainBlock mainBlock, GenesisBlock genesisBlock, GenesisSpec spec)
    : accountStates_(std::move(accountStates)),
      promoterStates_(std::move(promoterStates)),
      mainBlock_(std::move(mainBlock)),
      genesisBlock_(std::move(genesisBlock)),
      spec_(std::move(spec)) {}

// Accounts print as address=balance, promoters as the address alone, and blocks as their hash; two
// accounts read "[a=1.00000000, b=2.00000000]" at eight digits, and an empty list "[]".
std::string GenesisBundle::toString() const {
    std::string accounts = "[";
    for (std::size_t i = 0; i < accountStates_.size(); ++i) {
        if (i > 0) accounts += ", ";
        accounts += accountStates_[i].getAddress() + "=" + accountStates_[i].getBalance().toPlainString();
    }
    accounts += "]";
    std::string promoters = "[";
    for (std::size_t i = 0; i < promoterStates_.size(); ++i) {
        if (i > 0) promoters += ", ";
        promoters += promoterStates_[i].getAddress();
    }
    promoters += "]";
    return "GenesisBundle[accountStates=" + accounts + ", promoterStates=" + promoters +
           ", mainBlock=" + mainBlock_.getHash() + ", genesisBlock=" + genesisBlock_.getHash() +
           ", spec=" + spec_.toString() + "]";
}

}  // namespace velmora
