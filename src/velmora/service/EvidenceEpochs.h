#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace velmora {

class GenesisBlockRepo;
class MainBlockRepo;

// A vote names no epoch and slot numbers start again in every epoch, so two honest votes at one slot number of
// two epochs look like an equivocation. Evidence is refused when one of its hashes names a main block stored
// below the including block whose epoch is not the including block's. Only stored main blocks count, never
// proposals, so every node reaches the same verdict from the same chain and a stored block checked again keeps
// the verdict it had when it was committed. Reads run in the caller's transaction or a read-only one.
class EvidenceEpochs {
public:
    EvidenceEpochs(const MainBlockRepo& mainBlocks, const GenesisBlockRepo& genesisBlocks)
        : mainBlocks_(mainBlocks), genesisBlocks_(genesisBlocks) {}

    // The height a report at intake is judged at: the next block on the tip sees every stored main block and is
    // in the current epoch.
    static constexpr int64_t AT_TIP = std::numeric_limits<int64_t>::max();

    // For the two voted hashes of a report carried by the block at `height`.
    bool crossesEpochs(const std::string& hashA, const std::string& hashB, int64_t height) const;

private:
    // The epoch index of the epoch genesis block stored highest below the height; none below the first one.
    std::optional<int64_t> epochBelow(int64_t height) const;
    bool namesOtherEpoch(const std::string& hash, int64_t height, const std::optional<int64_t>& epoch) const;

    const MainBlockRepo& mainBlocks_;
    const GenesisBlockRepo& genesisBlocks_;
};

}  // namespace velmora
