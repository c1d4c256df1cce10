#pragma once

#include "velmora/repo/BlockRepo.h"

namespace velmora {

class MainBlockRepo : public BlockRepo<MainBlock> {
public:
    using BlockRepo::BlockRepo;
};

}  // namespace velmora
