/*
 * Checks how the votes of a slot are tallied per stage and hash, which verdict each vote gets, and
 * when a signature may be forwarded. The tests list votes as steps; play feeds them to a tracker
 * in order and compares each verdict, and the test then reads the counts or voter lists those
 * steps left behind. A verdict depends on the votes before it, so the order of the steps is part
 * of a case, and each case starts with a tracker of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/component/consensus/SlotVoteTracker.h"

namespace velmora {
namespace {

using Outcome = SlotVoteTracker::Outcome;

enum class Stage { PREPARE, COMMIT };

struct Step {
    Stage stage;
    const char* voter;
    const char* hash;
    Outcome outcome;
};

// Runs the votes in order and checks each verdict.
void play(SlotVoteTracker& tracker, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const Outcome got =
            s.stage == Stage::PREPARE ? tracker.recordPrepare(s.voter, s.hash) : tracker.recordCommit(s.voter, s.hash);
        // EXPECT_EQ lets the loop go on after a mismatch, so the message has to name the step by
        // stage, voter and hash.
        EXPECT_EQ(got, s.outcome) << (s.stage == Stage::PREPARE ? "PREPARE " : "COMMIT ") << s.voter << " " << s.hash;
    }
}

// The four numbers of a case are the final counts for h1 and h2 in each stage. In "voters count
// per hash", a and b give h1 two votes and c gives h2 one; c's later vote for h1 is an
// equivocation and adds nothing, so the counts stay 2 and 1.
TEST(SlotVoteTracker, OutcomesAndCounts) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        int32_t prepareH1, prepareH2, commitH1, commitH2;
    } cases[] = {
        {"the same vote twice counts once",
         {{Stage::PREPARE, "v", "h1", Outcome::RECORDED}, {Stage::PREPARE, "v", "h1", Outcome::DUPLICATE}},
         1,
         0,
         0,
         0},
        {"a second hash is an equivocation and the first keeps the vote",
         {{Stage::PREPARE, "v", "h1", Outcome::RECORDED},
          {Stage::PREPARE, "v", "h1", Outcome::DUPLICATE},
          {Stage::PREPARE, "v", "h2", Outcome::EQUIVOCATION},
          {Stage::PREPARE, "v", "h2", Outcome::EQUIVOCATION}},
         1,
         0,
         0,
         0},
        {"the stages are independent",
         {{Stage::PREPARE, "v", "h1", Outcome::RECORDED},
          {Stage::COMMIT, "v", "h1", Outcome::RECORDED},
          {Stage::COMMIT, "v", "h2", Outcome::EQUIVOCATION},
          {Stage::COMMIT, "w", "h2", Outcome::RECORDED}},
         1,
         0,
         1,
         1},
        {"a COMMIT for another hash than the PREPARE is no equivocation",
         {{Stage::PREPARE, "v", "h1", Outcome::RECORDED}, {Stage::COMMIT, "v", "h2", Outcome::RECORDED}},
         1,
         0,
         0,
         1},
        {"voters count per hash",
         {{Stage::PREPARE, "a", "h1", Outcome::RECORDED},
          {Stage::PREPARE, "b", "h1", Outcome::RECORDED},
          {Stage::PREPARE, "c", "h2", Outcome::RECORDED},
          {Stage::PREPARE, "c", "h1", Outcome::EQUIVOCATION}},
         2,
         1,
         0,
         0},
        {"keys and hashes are exact texts",
         {{Stage::PREPARE, "v", "h1", Outcome::RECORDED},
          {Stage::PREPARE, "V", "h1", Outcome::RECORDED},
          {Stage::PREPARE, "v", "H1", Outcome::EQUIVOCATION}},
         2,
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the voter names, so a shared tracker would turn the first vote of a
        // later case into DUPLICATE or EQUIVOCATION.
        SlotVoteTracker tracker;
        play(tracker, c.steps);
        EXPECT_EQ(tracker.prepareCount("h1"), c.prepareH1);
        EXPECT_EQ(tracker.prepareCount("h2"), c.prepareH2);
        EXPECT_EQ(tracker.commitCount("h1"), c.commitH1);
        EXPECT_EQ(tracker.commitCount("h2"), c.commitH2);
    }
}

TEST(SlotVoteTracker, VotersKeepTheOrderOfRecording) {
    SlotVoteTracker tracker;
    // v3 votes before v1 so that the order of recording differs from the sorted order. Its
    // repeated vote must neither add a second entry nor move the first one.
    play(tracker, {{Stage::COMMIT, "v3", "h", Outcome::RECORDED},
                   {Stage::COMMIT, "v1", "h", Outcome::RECORDED},
                   {Stage::COMMIT, "v3", "h", Outcome::DUPLICATE},
                   {Stage::COMMIT, "v2", "h", Outcome::RECORDED},
                   {Stage::PREPARE, "v2", "h", Outcome::RECORDED}});
    EXPECT_EQ(tracker.commitVoters("h"), (std::vector<std::string>{"v3", "v1", "v2"}));
    EXPECT_EQ(tracker.prepareVoters("h"), (std::vector<std::string>{"v2"}));
    EXPECT_TRUE(tracker.prepareVoters("other").empty());
}

TEST(SlotVoteTracker, SignaturesAreForwardedOncePerSlot) {
    SlotVoteTracker tracker;
    EXPECT_TRUE(tracker.shouldForward("s1"));
    EXPECT_FALSE(tracker.shouldForward("s1"));
    EXPECT_TRUE(tracker.shouldForward("s2"));
    // These votes give the reset something to clear; without them the zero counts below would
    // prove nothing.
    tracker.recordPrepare("v", "h");
    tracker.recordCommit("v", "h");

    tracker.reset();
    EXPECT_TRUE(tracker.shouldForward("s1"));
    EXPECT_EQ(tracker.prepareCount("h"), 0);
    EXPECT_EQ(tracker.commitCount("h"), 0);
    EXPECT_EQ(tracker.recordPrepare("v", "other"), Outcome::RECORDED);  // the old vote is gone too
    EXPECT_EQ(tracker.recordCommit("v", "other"), Outcome::RECORDED);
}

}  // namespace
}  // namespace velmora
