#pragma once

#include <optional>

#include "velmora/repo/BlockRepo.h"

namespace velmora {

class GenesisBlockRepo : public BlockRepo<GenesisBlock> {
public:
    using BlockRepo::BlockRepo;
    Ptr findOneByEpochIndex(int64_t epochIndex) const;

    // The figures of the highest stored epoch genesis block, read without loading its producer list: its epoch
    // index, its timestamp and how many producer keys it lists.
    struct EpochFigures {
        int64_t epochIndex = 0;
        int64_t timestamp = 0;
        int64_t promoters = 0;
    };
    std::optional<EpochFigures> findTopEpochFigures() const;
};

}  // namespace velmora
