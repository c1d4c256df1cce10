/*
 * Fills the fixed seats from the head of the list, then takes a window of the remaining candidates
 * that moves by its own width each epoch and wraps around.
 */
#include "velmora/util/FairRotation.h"

#include <algorithm>
#include <stdexcept>

namespace velmora {

int64_t FairRotation::floorMod(int64_t a, int64_t m) {
    if (m <= 0) throw std::invalid_argument("modulus must be positive");
    const int64_t r = a % m;
    // The % operator keeps the sign of a: -1 % 5 is -1, which becomes 4.
    return r < 0 ? r + m : r;
}

std::vector<std::string> FairRotation::electedSeats(const std::vector<std::string>& candidates, int32_t seats,
                                                    int32_t rotatingSeats, int64_t epochIndex) {
    if (seats < 1 || candidates.empty()) return {};
    const auto n = static_cast<int64_t>(candidates.size());
    if (n <= seats) return candidates;

    const int64_t rot = std::clamp<int64_t>(rotatingSeats, 0, seats);
    const int64_t fixed = seats - rot;
    std::vector<std::string> elected(candidates.begin(), candidates.begin() + fixed);
    if (rot == 0) return elected;

    const int64_t m = n - fixed;  // the bench; n > seats, so m >= rot + 1
    // (epochIndex * rot) mod m, reduced first so that the product cannot overflow.
    const int64_t offset = floorMod(floorMod(epochIndex, m) * rot, m);
    // With 7 candidates, 4 seats and 2 rotating, m is 5: epoch 2 gives offset 4 and picks indices
    // 6 and 2. As rot < m, no index comes twice.
    for (int64_t i = 0; i < rot; ++i) {
        elected.push_back(candidates[static_cast<std::size_t>(fixed + (offset + i) % m)]);
    }
    return elected;
}

}  // namespace velmora
