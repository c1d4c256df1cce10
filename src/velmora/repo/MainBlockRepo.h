#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "velmora/repo/BlockRepo.h"

namespace velmora {

class MainBlockRepo : public BlockRepo<MainBlock> {
public:
    using BlockRepo::BlockRepo;
    // The highest main block height and the highest epoch genesis height, read in one statement; none for an
    // empty table.
    std::pair<std::optional<int64_t>, std::optional<int64_t>> topHeights() const;
};

}  // namespace velmora
