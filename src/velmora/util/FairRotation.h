#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Elects the open seats of the next epoch from the ordered candidate list: the first (seats - rotating)
// candidates always sit, and the rotating seats walk through the rest of the list from epoch to epoch.
// Exact integer arithmetic, so that every node elects the same keys. Pure; safe on any thread.
class FairRotation {
public:
    FairRotation() = delete;

    static std::vector<std::string> electedSeats(const std::vector<std::string>& candidates, int32_t seats,
                                                 int32_t rotatingSeats, int64_t epochIndex);
    // a mod m in [0, m) for m > 0, whatever the sign of a.
    static int64_t floorMod(int64_t a, int64_t m);
};

}  // namespace velmora
