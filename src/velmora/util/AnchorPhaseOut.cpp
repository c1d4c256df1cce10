/*
 * Computes the next active anchor count in two steps: a possible demotion, then a refill that has
 * the last word when the safety floor is not met.
 */
#include "velmora/util/AnchorPhaseOut.h"

#include <algorithm>

namespace velmora {

int32_t AnchorPhaseOut::decideActiveAnchorCount(int32_t anchorTotal, int32_t currentActive, int32_t provenIndependents,
                                                int32_t activeIndependents, int32_t safetyFloor,
                                                int32_t demotionsPerEpoch) {
    // 64-bit intermediates: sums and differences of 32-bit inputs cannot overflow there.
    const int64_t total = std::max<int64_t>(anchorTotal, 0);
    const int64_t proven = provenIndependents;
    const int64_t independents = activeIndependents;
    const int64_t floor = safetyFloor;

    int64_t active = std::clamp<int64_t>(currentActive, 0, total);
    if (active >= 1 && proven >= active) {
        const int64_t target = std::max<int64_t>(active - demotionsPerEpoch, 0);
        // The step is taken whole or not at all. With active 5, proven 5, demotions 2 and floor 7,
        // target is 3 and 5 + 3 passes.
        if (proven + target >= floor) active = target;
    }
    if (independents + active < floor) {
        active = std::max(active, std::min(total, floor - independents));
    }
    return static_cast<int32_t>(std::clamp<int64_t>(active, 0, total));
}

}  // namespace velmora
