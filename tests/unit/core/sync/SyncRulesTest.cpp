/*
 * Checks the small decision rules used in syncing: when a repeated tip check is loud or gives up,
 * how many distinct reporters back a tip, how large a quorum is, and when catching up goes on. The
 * rule objects keep counters between calls, so the order of calls inside a test matters, and times
 * are passed in as plain numbers, so nothing waits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velmora/core/sync/CatchUpPolicy.h"
#include "velmora/core/sync/RollbackCorroborator.h"
#include "velmora/core/sync/SyncProgress.h"
#include "velmora/core/sync/TipCheckWatch.h"
#include "velmora/property/ConsensusProperties.h"

namespace velmora {
namespace {

using D = TipCheckWatch::Decision;

// A period of 10000 ms gives six retries a minute, so retries 1 and 6 are loud. Retry 12 would be
// loud too, but it comes at 121000, exactly 120000 after the start, and the timeout takes
// precedence.
TEST(TipCheckWatchTest, LoudAtTheFirstAndEverySixthRetryThenGivesUpAtTheTimeout) {
    TipCheckWatch watch(120000, 10000);
    watch.restart(1000);
    std::vector<D> decisions;
    for (int i = 1; i <= 12; ++i) decisions.push_back(watch.retry(1000 + i * 10000));
    const std::vector<D> expected = {D::RETRY_LOUD, D::RETRY, D::RETRY, D::RETRY, D::RETRY, D::RETRY_LOUD,
                                     D::RETRY,      D::RETRY, D::RETRY, D::RETRY, D::RETRY, D::GIVE_UP};
    EXPECT_EQ(decisions, expected);
    // The retry that gives up is counted as well.
    EXPECT_EQ(watch.retries(), 12);
    watch.restart(500000);
    EXPECT_EQ(watch.retries(), 0);
    EXPECT_EQ(watch.retry(500001), D::RETRY_LOUD);
}

TEST(TipCheckWatchTest, PeriodsLongerThanAMinuteAndClockJumps) {
    const struct {
        int64_t timeout, period, start, now;
        int attemptsBefore;
        D expected;
    } cases[] = {
        {120000, 90000, 0, 10, 1, D::RETRY_LOUD},  // fewer than one per minute: every retry is loud
        {120000, 1000, 0, 10, 59, D::RETRY_LOUD},  // 60 per minute: the 60th is loud
        {120000, 1000, 0, 10, 58, D::RETRY},
        {10000, 1000, 0, 10000, 3, D::GIVE_UP},                  // exactly the timeout
        {10000, 1000, 50, 10, 3, D::RETRY},                      // a clock behind the start never gives up
        {10000, 1000, INT64_MIN + 5, INT64_MAX, 3, D::GIVE_UP},  // no overflow far from the start
    };
    for (const auto& c : cases) {
        TipCheckWatch watch(c.timeout, c.period);
        watch.restart(c.start);
        // These earlier retries happen at the start time, so no time has passed and they only
        // raise the count. With 59 of them the checked call is the 60th.
        for (int i = 0; i < c.attemptsBefore; ++i) watch.retry(c.start);
        EXPECT_EQ(watch.retry(c.now), c.expected) << c.period << " " << c.attemptsBefore;
    }
}

TEST(RollbackCorroboratorTest, CountsDistinctReportersOfTheExpectedTipOnly) {
    RollbackCorroborator corroborator;
    EXPECT_EQ(corroborator.report("tip", "a"), 0);  // nothing expected yet
    corroborator.expect("tip");
    EXPECT_EQ(corroborator.report("tip", "a"), 1);
    EXPECT_EQ(corroborator.report("tip", "a"), 1);  // the same producer counts once
    // A report of another tip returns 0 and leaves the count alone, so "b" still counts as new for
    // the expected tip on the next line.
    EXPECT_EQ(corroborator.report("other", "b"), 0);
    EXPECT_EQ(corroborator.report("tip", "b"), 2);
    EXPECT_EQ(corroborator.reporters(), (std::vector<std::string>{"a", "b"}));
    corroborator.expect("tip");  // a new wave starts from zero
    EXPECT_EQ(corroborator.report("tip", "c"), 1);
    // Unlike expect, reset leaves no tip to wait for, so even a matching report yields 0.
    corroborator.reset();
    EXPECT_EQ(corroborator.report("tip", "c"), 0);
}

TEST(RollbackCorroboratorTest, QuorumOfTheDeadForkVerdict) {
    // The quorum is the smallest whole number above two thirds of n: for 4 it is 3, for 10 it is
    // 7.
    const struct { int32_t n, quorum; } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {7, 5}, {10, 7}};
    for (const auto& c : cases) EXPECT_EQ(ConsensusProperties::bftQuorum(c.n), c.quorum) << c.n;
}

// One seen height allows four further rounds; the fifth question is refused and clears the height.
TEST(CatchUpPolicyTest, FurtherRoundsWhileBelowTheHeightSeenAhead) {
    CatchUpPolicy policy;
    policy.sawBlockAhead(100);
    policy.sawBlockAhead(90);  // lower: nothing changes
    EXPECT_EQ(policy.seenAhead(), 100);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(policy.shouldContinue(50, true)) << i;
    EXPECT_FALSE(policy.shouldContinue(50, true));  // rounds used up: the height is forgotten
    EXPECT_EQ(policy.seenAhead(), 0);

    policy.sawBlockAhead(100);
    EXPECT_TRUE(policy.shouldContinue(50, true));
    policy.sawBlockAhead(100);  // not higher: the count stays
    policy.sawBlockAhead(120);  // higher: a fresh set of rounds
    // One round was spent at height 100. Four more are granted only because 120 reset the count;
    // otherwise the last would fail.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(policy.shouldContinue(50, true)) << i;

    // Three reasons to stop at once: the tip reached the height, passed it, or the last round
    // saved nothing. Each also forgets the height.
    const struct {
        int64_t tip;
        bool savedAny;
    } stops[] = {{120, true}, {130, true}, {50, false}};
    for (const auto& s : stops) {
        CatchUpPolicy p;
        p.sawBlockAhead(120);
        EXPECT_FALSE(p.shouldContinue(s.tip, s.savedAny)) << s.tip;
        EXPECT_EQ(p.seenAhead(), 0);
    }
}

TEST(SyncProgressTest, TextForm) {
    EXPECT_EQ((SyncProgress{SyncStatus::PROCESSING, 5, 2, 40}).toString(),
              "SyncProgress(status=PROCESSING, tipHeight=5, stagedBlocks=2, targetHeight=40)");
    // The two values differ only in the target height, so equality has to include that field.
    EXPECT_NE((SyncProgress{SyncStatus::PROCESSING, 5, 2, 40}), (SyncProgress{SyncStatus::PROCESSING, 5, 2, 41}));
}

}  // namespace
}  // namespace velmora
