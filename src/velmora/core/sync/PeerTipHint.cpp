/*
 * Decides whether a noted peer height is fresh enough to use, and cuts a page of heights from the
 * top of the allowed range downwards.
 */
#include "velmora/core/sync/PeerTipHint.h"

#include <algorithm>
#include <limits>

namespace velmora {

std::string PeerTipHint::PeerTip::toString() const {
    return "PeerTip(height=" + std::to_string(height) + ", seenAt=" + std::to_string(seenAt) + ")";
}

std::ostream& operator<<(std::ostream& out, const PeerTipHint::PeerTip& tip) { return out << tip.toString(); }

std::optional<int64_t> PeerTipHint::floorFor(const std::optional<PeerTip>& tip, int64_t now, int64_t maxAgeMs) {
    if (!tip) return std::nullopt;
    int64_t age = 0;
    // A seenAt later than now gives a negative age, which the next check refuses like a stale one.
    if (__builtin_sub_overflow(now, tip->seenAt, &age)) return std::nullopt;
    if (age < 0 || age > maxAgeMs) return std::nullopt;
    return tip->height;
}

std::optional<std::pair<int64_t, int64_t>> PeerTipHint::pageWindow(int64_t beginHeight, int64_t epochTop,
                                                                   int64_t tipHeight, int64_t beforeHeight,
                                                                   int32_t limit, std::optional<int64_t> floor) {
    // A beforeHeight below 1 sets no bound. With begin 100, epochTop 199, tip 180, before 151 and
    // limit 20, high is 150 and low 131; a floor of 140 lifts low to 141.
    int64_t upper = beforeHeight >= 1 ? beforeHeight - 1 : std::numeric_limits<int64_t>::max();
    int64_t high = std::min({epochTop, tipHeight, upper});
    if (beginHeight > high) return std::nullopt;
    int64_t size = std::max<int64_t>(limit, 1);
    // high >= beginHeight here, so high - size + 1 can only underflow for extreme negative heights.
    int64_t low = beginHeight;
    int64_t start = 0;
    if (!__builtin_sub_overflow(high, size - 1, &start)) low = std::max(low, start);
    if (floor) {
        // A floor at or above high still leaves a page of one height, high itself.
        int64_t above = *floor == std::numeric_limits<int64_t>::max() ? high : std::min(*floor + 1, high);
        low = std::max(low, above);
    }
    return std::make_pair(low, high);
}

}  // namespace velmora
