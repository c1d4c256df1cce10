/*
 * Checks, by tables of inputs and expected results, who owns a time slot, who is elected in an
 * epoch, how many anchors stay active and who missed a slot. The tests share no state; each passes
 * every value in itself. Slot ownership and offline detection follow one convention: the first
 * key's slot begins one full slot length after the epoch start. Integer limits are included
 * because wrapped arithmetic would give plausible but wrong answers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/util/AnchorPhaseOut.h"
#include "velmora/util/DowntimeSlasher.h"
#include "velmora/util/FairRotation.h"
#include "velmora/util/SlotUtil.h"

namespace velmora {
namespace {

using Keys = std::vector<std::string>;

TEST(SlotUtilTest, OwnerFollowsTheSlotNumberFromTheEpochStart) {
    const Keys abc{"A", "B", "C"};
    struct Case {
        int64_t time;
        const char* owner;
    };
    // The slot is the elapsed time divided by the slot length, cut toward zero; its remainder
    // modulo the list size picks the key, 1 being the first and 0 the last. So 30'000 gives slot 2
    // and B, while 45'000 gives slot 3, remainder 0 and C.
    for (const Case c : {Case{0, "C"},
                         {14'999, "C"},
                         {15'000, "A"},
                         {29'999, "A"},
                         {30'000, "B"},
                         {45'000, "C"},
                         {60'000, "A"},
                         {-1, "C"},
                         {-14'999, "C"},
                         {-45'000, "C"}}) {
        EXPECT_EQ(SlotUtil::slotOwner(abc, 0, c.time, 15'000), c.owner) << "time " << c.time;
    }
    // The epoch start shifts every slot.
    EXPECT_EQ(SlotUtil::slotOwner(abc, 1'000'000, 1'015'000, 15'000), "A");
    EXPECT_EQ(SlotUtil::slotOwner(abc, 1'000'000, 1'014'999, 15'000), "C");
    for (int64_t t : {0LL, 15'000LL, 1'000'000'000LL}) EXPECT_EQ(SlotUtil::slotOwner({"K"}, 0, t, 15'000), "K");
}

TEST(SlotUtilTest, TimesWithoutAnOwnerRaiseInsteadOfIndexingOutOfRange) {
    const Keys abc{"A", "B", "C"};
    // These are slots -1, -1, -2 and -4, whose remainders modulo 3 are negative and match no key.
    // Slot -3, at -45'000, has remainder 0 and so still belongs to C.
    for (int64_t t : {-15'001LL, -15'000LL, -30'000LL, -60'000LL}) {
        EXPECT_THROW(SlotUtil::slotOwner(abc, 0, t, 15'000), std::out_of_range) << "time " << t;
    }
    try {
        SlotUtil::slotOwner({}, 0, 15'000, 15'000);
        FAIL() << "empty list accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No active promoters for this epoch");
    }
    EXPECT_THROW(SlotUtil::slotOwner(abc, 0, 15'000, 0), std::invalid_argument);
    EXPECT_THROW(SlotUtil::slotOwner(abc, 0, 15'000, -15'000), std::invalid_argument);
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    // kMax - kMin does not fit in 64 bits. Wrapped to -1 it would cut to slot 0 and quietly name
    // C, so the overflow itself must raise.
    EXPECT_THROW(SlotUtil::slotOwner(abc, kMin, kMax, 15'000), std::out_of_range);
    EXPECT_NO_THROW(SlotUtil::slotOwner(abc, 0, kMax, 1));
}

TEST(SlotUtilTest, PlausibleSlotsDifferByAtMostOne) {
    EXPECT_TRUE(SlotUtil::isPlausibleSlot(10, 9));
    EXPECT_TRUE(SlotUtil::isPlausibleSlot(10, 10));
    EXPECT_TRUE(SlotUtil::isPlausibleSlot(10, 11));
    EXPECT_FALSE(SlotUtil::isPlausibleSlot(10, 12));
    EXPECT_FALSE(SlotUtil::isPlausibleSlot(12, 10));
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    // Wrapped subtraction would turn these distances into -1 and 1, making the extremes look like
    // neighbours.
    EXPECT_FALSE(SlotUtil::isPlausibleSlot(kMax, kMin));
    EXPECT_FALSE(SlotUtil::isPlausibleSlot(kMin, kMax));
    EXPECT_TRUE(SlotUtil::isPlausibleSlot(kMin, kMin + 1));
}

TEST(FairRotationTest, RotatingSeatsWalkThroughTheBench) {
    const Keys candidates{"A", "B", "C", "D", "E", "F", "G", "H"};
    struct Case {
        int32_t seats;
        int32_t rotating;
        int64_t epoch;
        Keys elected;
    };
    // The first seats - rotating keys are fixed; the remaining seats are filled from the bench,
    // starting at epoch * rotating modulo its size and wrapping. For {5, 2, 7}, A to C are fixed,
    // the bench is D to H, and 14 mod 5 = 4 picks H, then D.
    const Case cases[] = {
        {5, 2, 7, {"A", "B", "C", "H", "D"}},
        {5, 2, 8, {"A", "B", "C", "E", "F"}},
        {5, 2, 0, {"A", "B", "C", "D", "E"}},  // epoch 0 starts at the first bench key
        {5, 0, 7, {"A", "B", "C", "D", "E"}},  // nothing rotates
        {3, 9, 1, {"D", "E", "F"}},            // rotating above seats: fixed 0, offset 3
        {3, 9, 0, {"A", "B", "C"}},
        {5, 2, -1, {"A", "B", "C", "G", "H"}},  // floor modulo: -2 mod 5 = 3
        // The largest index: the product epoch * rotating would overflow; its residue is 2 * 2 mod 5 = 4.
        {5, 2, std::numeric_limits<int64_t>::max(), {"A", "B", "C", "H", "D"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FairRotation::electedSeats(candidates, c.seats, c.rotating, c.epoch), c.elected)
            << "seats " << c.seats << " rotating " << c.rotating << " epoch " << c.epoch;
    }
}

TEST(FairRotationTest, SmallListsAndNoSeats) {
    const Keys three{"A", "B", "C"};
    EXPECT_EQ(FairRotation::electedSeats(three, 5, 2, 7), three);
    EXPECT_EQ(FairRotation::electedSeats(three, 3, 2, 7), three);
    EXPECT_TRUE(FairRotation::electedSeats(three, 0, 2, 7).empty());
    EXPECT_TRUE(FairRotation::electedSeats(three, -1, 2, 7).empty());
    EXPECT_TRUE(FairRotation::electedSeats({}, 5, 2, 7).empty());
    // A negative rotating count acts as 0, so all three seats are fixed.
    EXPECT_EQ(FairRotation::electedSeats({"A", "B", "C", "D"}, 3, -4, 7), (Keys{"A", "B", "C"}));
    EXPECT_EQ(FairRotation::floorMod(-1, 5), 4);
    // The % operator would give -1 here and in the call above; the result must lie in 0 to 6,
    // hence 6.
    EXPECT_EQ(FairRotation::floorMod(std::numeric_limits<int64_t>::min(), 7), 6);
}

TEST(AnchorPhaseOutTest, DemotionAndRestoration) {
    struct Case {
        int32_t total, current, proven, independents, floor, demotions, expected;
    };
    // The current count is first clamped to 0..total. Anchors plus independents must then reach
    // the floor: {3, 0, 0, 2, 4, 1, 2} has 0 + 2 < 4, so two anchors return at once, since
    // demotions limits only the way down. In the row of maxima, 2 + independents would overflow
    // int32_t and wrongly block the demotion.
    const Case cases[] = {
        {3, 3, 3, 3, 4, 1, 2},  // one anchor steps down
        {3, 3, 2, 3, 4, 1, 3},  // too few proven independents
        {3, 2, 2, 1, 4, 1, 3},  // demotion would break the floor, restoration brings one back
        {3, 0, 10, 10, 4, 1, 0},
        {3, 0, 0, 2, 4, 1, 2},    // restoration from the front of the list
        {3, 7, 10, 10, 4, 1, 2},  // current above the total is lowered first, then demoted
        {3, 7, 0, 10, 4, 1, 3},
        {3, -2, 0, 10, 4, 1, 0},
        {3, 3, 10, 10, 4, 5, 0},  // several demotions per epoch
        {0, 0, 0, 0, 4, 1, 0},
        {-1, 2, 0, 0, 4, 1, 0},
        {3, 3, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
         std::numeric_limits<int32_t>::max(), 1, 2},
        {3, 1, 0, std::numeric_limits<int32_t>::min(), 4, 1, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            AnchorPhaseOut::decideActiveAnchorCount(c.total, c.current, c.proven, c.independents, c.floor, c.demotions),
            c.expected)
            << c.total << "," << c.current << "," << c.proven << "," << c.independents << "," << c.floor << ","
            << c.demotions;
    }
}

TEST(DowntimeSlasherTest, OnlyKeysWhoseSlotHasComeCanBeOffline) {
    const Keys abc{"A", "B", "C"};
    // Tip inside the first slot: nothing has come yet.
    EXPECT_TRUE(DowntimeSlasher::offlinePromoters(abc, {}, 0, 14'999, 15'000, {}).empty());
    EXPECT_TRUE(DowntimeSlasher::offlinePromoters(abc, {}, 0, -50'000, 15'000, {}).empty());
    // Two slots elapsed: only A and B qualify.
    EXPECT_EQ(DowntimeSlasher::offlinePromoters(abc, {}, 0, 30'000, 15'000, {}), (Keys{"A", "B"}));
    EXPECT_EQ(DowntimeSlasher::offlinePromoters(abc, {}, 0, 30'000, 15'000, {"B"}), (Keys{"A"}));
    // C produced without its slot having come; it is never offline anyway.
    EXPECT_EQ(DowntimeSlasher::offlinePromoters(abc, {}, 0, 31'000, 15'000, {"C"}), (Keys{"A", "B"}));
    // Many elapsed slots: each key once, in list order.
    EXPECT_EQ(DowntimeSlasher::offlinePromoters(abc, {}, 0, 1'000'000, 15'000, {"B"}), (Keys{"A", "C"}));
    EXPECT_TRUE(DowntimeSlasher::offlinePromoters({}, {}, 0, 1'000'000, 15'000, {}).empty());
}

TEST(DowntimeSlasherTest, AnAnchorIsExemptOnlyWhileItStaysActive) {
    // A and B are anchors; the next epoch keeps only A active (B is demoted).
    const Keys active{"A", "B", "X"};
    // At 60'000 four slots have elapsed, more than there are keys, so everyone is due. X has
    // produced, which leaves only the second argument to clear A and B.
    EXPECT_EQ(DowntimeSlasher::offlinePromoters(active, {"A", "B"}, 0, 60'000, 15'000, {"X"}), Keys{});
    EXPECT_EQ(DowntimeSlasher::offlinePromoters(active, {"A"}, 0, 60'000, 15'000, {"X"}), (Keys{"B"}));
    EXPECT_THROW(DowntimeSlasher::offlinePromoters(active, {}, 0, 60'000, 0, {}), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
