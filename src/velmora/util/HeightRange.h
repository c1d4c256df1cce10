#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

// The heights of an inclusive range, listed by counting its elements: a bound at the end of the 64-bit range
// never makes the loop step past it. The caller bounds the count (it is the size of the list made).
class HeightRange {
public:
    HeightRange() = delete;

    // Empty when to < from.
    static std::vector<int64_t> inclusive(int64_t from, int64_t to);
};

}  // namespace velmora
