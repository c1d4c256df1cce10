/*
 * Checks the vote record a node consults before it signs: admit() says whether a hash may be voted
 * for in a grid, slot and stage, and lock() returns the lock stored with a COMMIT vote. Each test
 * works in its own ScratchDir, and a second OwnVoteRecord on the same path stands for a restart,
 * since the file is all the two objects share. Refusals come back as false, while bad input and
 * failed reads or writes throw.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component/consensus/ConsensusDoubles.h"
#include "velmora/component/consensus/OwnVoteRecord.h"

namespace velmora {
namespace {

using testing_consensus::ScratchDir;

// The steps run in order on one record, so each verdict depends on the rows above it. After "C" is
// admitted in slot 5, slot 4 is closed for both stages, even for "A", which had been admitted
// there before.
TEST(OwnVoteRecord, NeverTwoHashesForOneGridSlotAndStageAndNothingBehindTheLastSlot) {
    ScratchDir dir;
    const auto path = dir.path() / OwnVoteRecord::FILE_NAME;
    const struct {
        const char* name;
        std::string grid;
        int64_t slot;
        int32_t stage;
        std::string hash;
        bool admitted;
    } steps[] = {
        {"first PREPARE vote", "g1", 4, 2, "A", true},
        {"the same hash again", "g1", 4, 2, "A", true},
        {"another hash for the slot", "g1", 4, 2, "B", false},
        {"the other stage counts apart", "g1", 4, 3, "B", true},
        {"a later slot", "g1", 5, 2, "C", true},
        {"back to an earlier slot", "g1", 4, 2, "A", false},
        {"the other stage, behind the later slot", "g1", 4, 3, "B", false},
        {"the other stage in the later slot", "g1", 5, 3, "C", true},
        {"another grid counts apart", "g2", 4, 2, "B", true},
        {"a third grid", "g3", 1, 2, "D", true},
    };
    {
        // The inner scope destroys this record before the reload, so the second one can know only
        // what reached the file.
        OwnVoteRecord record(path);
        for (const auto& s : steps) EXPECT_EQ(record.admit(s.grid, s.slot, s.stage, s.hash), s.admitted) << s.name;
    }
    // Read back after a restart; the oldest grid has gone, the last two stay.
    OwnVoteRecord reloaded(path);
    EXPECT_FALSE(reloaded.admit("g2", 4, 2, "X"));
    EXPECT_TRUE(reloaded.admit("g2", 4, 2, "B"));
    EXPECT_FALSE(reloaded.admit("g3", 1, 2, "X"));
    EXPECT_TRUE(reloaded.admit("g1", 4, 2, "B"));  // forgotten: g1 was the oldest of three
    EXPECT_THROW(reloaded.admit("g1", 9, 1, "A"), std::invalid_argument);
}

TEST(OwnVoteRecord, AnUnreadableRecordStopsTheStartAndAFailedWriteAdmitsNothing) {
    ScratchDir dir;
    const auto path = dir.path() / OwnVoteRecord::FILE_NAME;
    // The three texts fail differently: cut-off JSON, a grid entry without its grid name, and
    // valid JSON whose top level is an array.
    for (const char* text : {"{", "{\"grids\":[{\"prepare\":{\"slot\":1,\"hash\":\"A\"}}]}", "[]"}) {
        std::ofstream(path) << text;
        EXPECT_THROW(OwnVoteRecord{path}, std::runtime_error) << text;
    }
    std::filesystem::remove(path);

    const auto missing = dir.path() / "gone" / OwnVoteRecord::FILE_NAME;
    OwnVoteRecord record(missing);
    EXPECT_ANY_THROW(record.admit("g", 1, 2, "A"));
    std::filesystem::create_directories(missing.parent_path());
    // Same grid, slot and stage as the failed call but another hash, so it would be refused if "A"
    // had stayed in memory.
    EXPECT_TRUE(record.admit("g", 1, 2, "B"));  // the failed "A" left no trace
}

// The lock goes to the file with the COMMIT vote that makes it, and a restart reads it back; a lock without its
// block or certificate makes the record unreadable.
TEST(OwnVoteRecord, TheLockIsWrittenWithItsCommitVoteAndReadBack) {
    ScratchDir dir;
    const auto path = dir.path() / OwnVoteRecord::FILE_NAME;
    const OwnVoteRecord::Lock lock{11, 5, "A", "0a0b", {"k1", "k2", "k3"}, {"s1", "s2", "s3"}};
    {
        OwnVoteRecord record(path);
        EXPECT_EQ(record.lock("g"), std::nullopt);
        EXPECT_TRUE(record.admit("g", 5, 2, "A"));
        EXPECT_TRUE(record.admit("g", 5, 3, "A", &lock));
        EXPECT_EQ(record.lock("g"), lock);
        EXPECT_EQ(record.lock("other"), std::nullopt);
    }
    OwnVoteRecord reloaded(path);
    EXPECT_EQ(reloaded.lock("g"), lock);
    // Slot 4 lies behind slot 5, where the votes were cast, so the order of slots survives the
    // restart too.
    EXPECT_FALSE(reloaded.admit("g", 4, 2, "B"));
    const OwnVoteRecord::Lock later{11, 7, "C", "0c", {"k1", "k2", "k4"}, {"s1", "s2", "s4"}};
    EXPECT_TRUE(reloaded.admit("g", 7, 3, "C", &later));
    // Reads the file while reloaded still exists: the later lock was on disk when admit()
    // returned, and it replaced the one of slot 5.
    EXPECT_EQ(OwnVoteRecord(path).lock("g"), later);

    std::ofstream(path) << R"({"grids":[{"grid":"g","lock":{"height":11,"slot":5,"hash":"A"}}]})";
    EXPECT_THROW(OwnVoteRecord{path}, std::runtime_error);
}

TEST(OwnVoteRecord, TemporariesLeftByAKilledWriteAreRemovedAtLoad) {
    ScratchDir dir;
    const auto path = dir.path() / OwnVoteRecord::FILE_NAME;
    // Both leftovers have the same suffix; only the file name in front of ".tmp-" tells the
    // record's own from another file's.
    const auto stale = dir.path() / ".signed-votes.json.tmp-Q9w8E7";
    const auto other = dir.path() / ".config.json.tmp-Q9w8E7";
    std::ofstream(stale) << "{";
    std::ofstream(other) << "{";
    OwnVoteRecord record(path);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(other));  // another file's
    EXPECT_TRUE(record.admit("g", 1, 2, "A"));
}

}  // namespace
}  // namespace velmora
