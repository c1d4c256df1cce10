/*
 * Checks how EpochService derives slots, slot owners and epoch numbers from the latest epoch
 * genesis block and the clock. Tests write blocks through the ledger, fix the clock where the
 * result depends on it, and then read the service, so stored blocks must be in place before the
 * reads. The cases also cover times before the epoch start, a change of epoch, and a chain with no
 * epoch genesis block.
 */
#include <gtest/gtest.h>

#include "service/block/BlockWorld.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/EpochService.h"

namespace velmora::test {
namespace {

class EpochServiceTest : public BlockWorld {
protected:
    EpochService& epoch() { return *ledger->ctx.epochService; }
};

TEST_P(EpochServiceTest, SlotGridAroundTheEpochStart) {
    ledger->seed();
    const int64_t S = GENESIS_TS;
    struct Case {
        int64_t time;
        int64_t slot;
        bool intermission;
        int64_t toNext;
        int64_t slotStart;
    };
    // A slot lasts 15000 and its intermission begins at offset 12000. S + 44000 is slot 2, which
    // starts at S + 30000; offset 14000 is in intermission and 1000 remains. Before the start,
    // division rounds toward zero: S - 1000 is still slot 0, with 16000 left until S + 15000, and
    // S - 16000 is slot -1, not -2.
    const Case cases[] = {
        {S, 0, false, 15000, S},
        {S + 11999, 0, false, 3001, S},
        {S + 12000, 0, true, 3000, S},
        {S + 14999, 0, true, 1, S},
        {S + 31000, 2, false, 14000, S + 30000},
        {S + 44000, 2, true, 1000, S + 30000},
        {S + 45000, 3, false, 15000, S + 45000},
        {S - 1000, 0, false, 16000, S},
        {S - 15000, -1, false, 15000, S - 15000},
        {S - 16000, -1, false, 16000, S - 15000},
    };
    for (const Case& c : cases) {
        // The last two reads take no time argument and use the clock, so it must match c.time.
        clock().setFixed(c.time);
        EXPECT_EQ(epoch().slotNumber(c.time), c.slot) << c.time - S;
        EXPECT_EQ(epoch().isInIntermission(c.time), c.intermission) << c.time - S;
        EXPECT_EQ(epoch().timeToNextTimeSlot(), c.toNext) << c.time - S;
        EXPECT_EQ(epoch().getEpochEndTime(), c.slotStart) << c.time - S;
    }
    EXPECT_EQ(epoch().epochStart(), S);
    EXPECT_EQ(epoch().epochIndex(), 1);
    EXPECT_EQ(epoch().getGenesisBlockHeight(), 1);
    EXPECT_EQ(epoch().fullTimeSlotDuration(), 15000);
}

TEST_P(EpochServiceTest, SlotOwnersCycleFromTheLastKey) {
    ledger->seed();
    const std::string expected[] = {keyC().publicHex(), keyA().publicHex(), keyB().publicHex(),
                                    keyC().publicHex(), keyA().publicHex(), keyB().publicHex()};
    for (int k = 0; k < 6; ++k) {
        // The extra 7 puts the time inside the slot, not on its boundary.
        clock().setFixed(GENESIS_TS + k * 15000 + 7);
        EXPECT_EQ(epoch().currentSlotOwner(), expected[k]) << "slot " << k;
    }
    // Rounding toward zero would still call this slot 0, yet the owner lookup must throw and not
    // name a producer.
    clock().setFixed(GENESIS_TS - 1);
    EXPECT_THROW(epoch().currentSlotOwner(), std::out_of_range);
}

TEST_P(EpochServiceTest, ANewEpochGenesisBlockSwitchesTheViewAtOnce) {
    ledger->seed();
    for (int i = 0; i < 3; ++i) ledger->storeHeader(GENESIS_TS + 15000 * (i + 1), keyA());
    auto next = ledger->storeGenesis(GENESIS_TS + 60000, 2, {keyB().publicHex(), keyA().publicHex()});
    EXPECT_EQ(epoch().epochIndex(), 2);
    EXPECT_EQ(epoch().epochStart(), GENESIS_TS + 60000);
    EXPECT_EQ(epoch().promotersPublicKeys(), (std::vector<std::string>{keyB().publicHex(), keyA().publicHex()}));
    EXPECT_EQ(epoch().slotNumber(GENESIS_TS + 60000), 0);
    clock().setFixed(GENESIS_TS + 60000);
    EXPECT_EQ(epoch().currentSlotOwner(), keyA().publicHex());  // slot 0: the last of the new list
    // This block is at slot 1 of the new epoch, where the two-key cycle has moved from the last
    // key to the first, keyB.
    auto first = ledger->storeHeader(GENESIS_TS + 75000, keyB());
    EXPECT_EQ(epoch().epochByBlock(*first), 2);
}

TEST_P(EpochServiceTest, EpochOfABlock) {
    ledger->seed();
    // The lowest block has no predecessor to look up, so asking for its epoch must fail.
    auto zero = ledger->ctx.mainBlockRepo->findTopByOrderByHeightAsc();
    auto second = ledger->storeHeader(GENESIS_TS + 15000, keyA());
    EXPECT_EQ(epoch().epochByBlock(*second), 1);
    try {
        epoch().epochByBlock(*zero);
        FAIL();
    } catch (const NotFoundException& e) {
        EXPECT_STREQ(e.what(), "Previous block by height 0 not found");
    }
}

TEST_P(EpochServiceTest, WithoutAnEpochGenesisBlockEveryReadFails) {
    EXPECT_THROW(epoch().epochStart(), NotFoundException);
    EXPECT_THROW(epoch().promotersPublicKeys(), NotFoundException);
    EXPECT_THROW(epoch().slotNumber(0), NotFoundException);
    EXPECT_THROW(epoch().currentSlotOwner(), NotFoundException);
    // The slot length needs no stored block, so it is still available here.
    EXPECT_EQ(epoch().fullTimeSlotDuration(), 15000);
}

TEST_P(EpochServiceTest, AnEmptyProducerListHasNoSlotOwner) {
    // Built by hand in place of seed(), so that the epoch genesis block can carry an empty
    // producer list.
    ledger->storeHeader(T0, keyA(), 0);
    ledger->storeGenesis(GENESIS_TS, 1, {}, 1);
    try {
        epoch().currentSlotOwner();
        // An empty list leaves nothing to cycle over, so the call must throw before it picks an
        // index.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No active promoters for this epoch");
    }
}

// TEST_P bodies run only once the suite is instantiated with parameters.
VELMORA_INSTANTIATE_DB_TEST(EpochServiceTest);

}  // namespace
}  // namespace velmora::test
