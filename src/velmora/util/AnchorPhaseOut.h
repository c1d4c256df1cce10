#pragma once

#include <cstdint>

namespace velmora {

// How many of the genesis anchors stay active in the next epoch. The active anchors are always a prefix of
// the epoch-1 list: anchors leave from its end, at most demotionsPerEpoch per epoch and only while proven
// independent producers can take their place, and return from its front when the producers of the ending
// epoch fall below the safety floor. Pure; safe on any thread.
class AnchorPhaseOut {
public:
    AnchorPhaseOut() = delete;

    static int32_t decideActiveAnchorCount(int32_t anchorTotal, int32_t currentActive, int32_t provenIndependents,
                                           int32_t activeIndependents, int32_t safetyFloor, int32_t demotionsPerEpoch);
};

}  // namespace velmora
