#pragma once

#include "velmora/repo/BlockRepo.h"

namespace velmora {

class GenesisBlockRepo : public BlockRepo<GenesisBlock> {
public:
    using BlockRepo::BlockRepo;
    Ptr findOneByEpochIndex(int64_t epochIndex) const;
};

}  // namespace velmora
