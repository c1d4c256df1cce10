#pragma once

#include "velmora/repo/BlockRepo.h"

namespace velmora {

class MainBlockRepo : public BlockRepo<MainBlock> {
public:
    using BlockRepo::BlockRepo;
    // The highest main block, unless an epoch genesis stands higher: then null, as for an empty table. One
    // statement, for the tip read at every call of the APIs.
    Ptr findTopUnlessGenesisAbove() const;
};

}  // namespace velmora
