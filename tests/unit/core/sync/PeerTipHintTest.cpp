/*
 * Checks two pure calculations that need no clock or thread: whether a noted peer height is fresh
 * enough to act as a floor, and which inclusive range of heights a page covers. An optional floor
 * like the one the first yields is an input of the second. No value means no floor or no page.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "velmora/core/sync/PeerTipHint.h"

namespace velmora {
namespace {

using Window = std::optional<std::pair<int64_t, int64_t>>;

// The note gives height 125, seen at 1000. With the default limit an age of 61000 - 1000 = 60000
// still counts and one more does not; a negative age is refused. The explicit limit of 500 rejects
// an age of 1000.
TEST(PeerTipHintTest, FloorCountsOnlyAFreshNote) {
    PeerTipHint::PeerTip tip{125, 1000};
    EXPECT_EQ(PeerTipHint::floorFor(tip, 1000), 125);
    EXPECT_EQ(PeerTipHint::floorFor(tip, 61000), 125);           // exactly the age limit
    EXPECT_EQ(PeerTipHint::floorFor(tip, 61001), std::nullopt);  // older
    EXPECT_EQ(PeerTipHint::floorFor(tip, 999), std::nullopt);    // from the future
    EXPECT_EQ(PeerTipHint::floorFor(std::nullopt, 1000), std::nullopt);
    EXPECT_EQ(PeerTipHint::floorFor(tip, 2000, 500), std::nullopt);
    EXPECT_EQ(tip.toString(), "PeerTip(height=125, seenAt=1000)");
}

// An epoch genesis at 100, epoch height 50 (main heights 101..150), limit 20.
TEST(PeerTipHintTest, PageWindows) {
    struct Case {
        int64_t tip;
        int64_t before;
        int32_t limit;
        std::optional<int64_t> floor;
        Window expected;
    };
    const Case cases[] = {
        {130, 0, 20, std::nullopt, std::make_pair(111, 130)},
        {130, 111, 20, std::nullopt, std::make_pair(101, 110)},
        {130, 101, 20, std::nullopt, std::nullopt},
        {130, 0, 20, 125, std::make_pair(126, 130)},
        {130, 0, 20, 140, std::make_pair(130, 130)},
        {151, 0, 20, std::nullopt, std::make_pair(131, 150)},
        {100, 0, 20, std::nullopt, std::nullopt},
        {130, 0, 0, std::nullopt, std::make_pair(130, 130)},
        {130, 0, -5, std::nullopt, std::make_pair(130, 130)},
        {130, -1, 20, std::nullopt, std::make_pair(111, 130)},
        {130, 0, 20, std::numeric_limits<int64_t>::max(), std::make_pair(130, 130)},
        // A peer's extreme values stay inside the epoch and the tip.
        {130, std::numeric_limits<int64_t>::max(), 20, std::nullopt, std::make_pair(111, 130)},
        {130, std::numeric_limits<int64_t>::min(), 20, std::nullopt, std::make_pair(111, 130)},
        {130, 0, std::numeric_limits<int32_t>::max(), std::nullopt, std::make_pair(101, 130)},
        {130, 0, std::numeric_limits<int32_t>::min(), std::nullopt, std::make_pair(130, 130)},
        {130, 0, 20, std::numeric_limits<int64_t>::min(), std::make_pair(111, 130)},
    };
    // The top is the lowest of tip, 150 and, for a positive `before`, `before` - 1. The bottom is
    // the highest of 101, top - limit + 1 and floor + 1, but never above the top. For `before` 111
    // and limit 20 that is top 110 and bottom 91, raised to 101. A limit below 1 acts as 1, and a
    // top below 101 gives no page.
    for (const Case& c : cases) {
        EXPECT_EQ(PeerTipHint::pageWindow(101, 150, c.tip, c.before, c.limit, c.floor), c.expected)
            << "tip " << c.tip << " before " << c.before << " limit " << c.limit;
    }
}

}  // namespace
}  // namespace velmora
