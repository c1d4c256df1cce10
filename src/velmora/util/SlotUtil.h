#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Who owns the production slot a time falls in, and whether a slot number announced by a peer is close to
// ours. Slot 1 of an epoch belongs to the first active key, slot n to the last, slot 0 (the epoch genesis
// block's own) to the last. Pure functions; safe on any thread.
class SlotUtil {
public:
    SlotUtil() = delete;

    // std::invalid_argument "No active promoters for this epoch" for an empty list, and for a slot length
    // that is not positive; std::out_of_range for a time whose slot number is negative with a non-zero
    // remainder (more than one slot before the epoch start), or whose distance from the epoch start does
    // not fit 64 bits.
    static std::string slotOwner(const std::vector<std::string>& activePromoters, int64_t epochStart, int64_t time,
                                 int64_t slotLength);
    // The slot number of a time: (time - epochStart) / slotLength, truncating toward zero. Errors as above.
    static int64_t slotNumber(int64_t epochStart, int64_t time, int64_t slotLength);
    // True when the two slot numbers differ by at most 1.
    static bool isPlausibleSlot(int64_t announced, int64_t local);
};

}  // namespace velmora
