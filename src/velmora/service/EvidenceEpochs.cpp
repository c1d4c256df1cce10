/*
 * Compares the epoch of each voted block with that of the including block, both found through the
 * nearest epoch genesis block below a height.
 */
#include "velmora/service/EvidenceEpochs.h"

#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"

namespace velmora {

std::optional<int64_t> EvidenceEpochs::epochBelow(int64_t height) const {
    const auto genesis = genesisBlocks_.findFirstByHeightLessThanOrderByHeightDesc(height);
    if (!genesis) return std::nullopt;
    return genesis->getEpochIndex();
}

bool EvidenceEpochs::namesOtherEpoch(const std::string& hash, int64_t height,
                                     const std::optional<int64_t>& epoch) const {
    const auto block = mainBlocks_.findOneByHash(hash);
    // An unknown hash, or a block not below the including height, gives no ground for refusal.
    if (!block || block->getHeight() >= height) return false;
    // With epoch genesis blocks at heights 1 and 101 and a report at 105, a voted block at 90
    // falls under the first and the report under the second.
    return epochBelow(block->getHeight()) != epoch;
}

bool EvidenceEpochs::crossesEpochs(const std::string& hashA, const std::string& hashB, int64_t height) const {
    const auto epoch = epochBelow(height);
    return namesOtherEpoch(hashA, height, epoch) || namesOtherEpoch(hashB, height, epoch);
}

}  // namespace velmora
