/*
 * Divides the time since the epoch start into slots and hands the slots round the promoter list in
 * turn. The owner depends on list order, so two callers agree only when their lists are ordered
 * alike.
 */
#include "velmora/util/SlotUtil.h"

#include <stdexcept>

namespace velmora {

int64_t SlotUtil::slotNumber(int64_t epochStart, int64_t time, int64_t slotLength) {
    if (slotLength <= 0) {
        throw std::invalid_argument("Slot length must be positive, got " + std::to_string(slotLength));
    }
    int64_t elapsed = 0;
    if (__builtin_sub_overflow(time, epochStart, &elapsed)) {
        throw std::out_of_range("Time " + std::to_string(time) + " is too far from the epoch start " +
                                std::to_string(epochStart));
    }
    // Truncation makes slot 0 wider than the rest: with length 10, elapsed times -9 to 9 all give
    // 0. The positive length also rules out a division by -1, which could overflow.
    return elapsed / slotLength;
}

std::string SlotUtil::slotOwner(const std::vector<std::string>& activePromoters, int64_t epochStart, int64_t time,
                                int64_t slotLength) {
    if (activePromoters.empty()) throw std::invalid_argument("No active promoters for this epoch");
    const int64_t slot = slotNumber(epochStart, time, slotLength);
    const auto n = static_cast<int64_t>(activePromoters.size());
    const int64_t r = slot % n;  // takes the sign of slot
    // With three promoters, slots 3 and 6 leave 0 and go to the last entry, while slot 4 leaves 1
    // and goes to index 0.
    if (r == 0) return activePromoters.back();
    if (r < 0) {
        throw std::out_of_range("No slot owner for time " + std::to_string(time) + ": slot " + std::to_string(slot) +
                                " lies before the epoch start " + std::to_string(epochStart));
    }
    return activePromoters[static_cast<std::size_t>(r - 1)];
}

bool SlotUtil::isPlausibleSlot(int64_t announced, int64_t local) {
    // The distance in unsigned arithmetic: exact for every pair, where the signed difference could overflow.
    const auto a = static_cast<uint64_t>(announced);
    const auto l = static_cast<uint64_t>(local);
    return (announced >= local ? a - l : l - a) <= 1;
}

}  // namespace velmora
