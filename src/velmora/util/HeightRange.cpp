#include "velmora/util/HeightRange.h"

namespace velmora {

std::vector<int64_t> HeightRange::inclusive(int64_t from, int64_t to) {
    std::vector<int64_t> heights;
    if (to < from) return heights;
    // In unsigned arithmetic the difference of any two 64-bit values is exact.
    const uint64_t last = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    heights.reserve(static_cast<std::size_t>(last) + 1);
    for (uint64_t i = 0;; ++i) {
        heights.push_back(static_cast<int64_t>(static_cast<uint64_t>(from) + i));
        if (i == last) break;
    }
    return heights;
}

}  // namespace velmora
