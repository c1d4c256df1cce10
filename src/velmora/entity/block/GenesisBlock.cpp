/*
 * Builds an epoch's opening block around its producer list and leaves the encoding of the kind's
 * own fields to GenesisBlockPayload.
 */
#include "velmora/entity/block/GenesisBlock.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "velmora/entity/block/GenesisBlockPayload.h"

namespace velmora {

GenesisBlock::GenesisBlock(int64_t timestamp, int64_t height, std::string previousHash, std::string hash,
                           std::string signature, std::string publicKey, int64_t epochIndex,
                           std::vector<std::string> activePromoters, int32_t activeAnchorCount)
    : Block(timestamp, height, std::move(previousHash), std::move(hash), std::move(signature), std::move(publicKey)),
      epochIndex_(epochIndex),
      activePromoters_(std::move(activePromoters)),
      activeAnchorCount_(activeAnchorCount) {
    // Guards the narrowing cast below: more than 2147483647 keys would not fit the 32-bit count.
    if (activePromoters_.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Too many promoters in a genesis block");
    }
    // Taken from the member, as the parameter has been moved from. setActivePromoters does not
    // refresh this count, and payload() does not include it.
    promotersCount_ = static_cast<int32_t>(activePromoters_.size());
}

Bytes GenesisBlock::payload() const {
    return GenesisBlockPayload::encode(epochIndex_, activePromoters_, activeAnchorCount_);
}

}  // namespace velmora
