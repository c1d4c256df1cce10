/*
 * Runs a fixed sequence of votes through one relay memory and checks which of them it lets
 * through. For a given voter, stage and slot, these are the first vote for each of the first two
 * distinct hashes; a repeat, a new signature for a known hash and a third hash are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/component/consensus/VoteRelayMemory.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"

namespace velmora {
namespace {

BlockApprovalMessage vote(const std::string& voter, int32_t stage, int64_t slot, const std::string& hash,
                          const std::string& signature) {
    // The constructor takes stage and hash before the voter, unlike this helper, so the arguments
    // are reordered here.
    return BlockApprovalMessage(stage, hash, voter, slot, signature);
}

TEST(VoteRelayMemory, FirstSignatureOfEachHashAndAtMostTwoHashesPerVoterStageAndSlot) {
    const struct {
        const char* name;
        BlockApprovalMessage vote;
        bool relayed;
    } steps[] = {
        {"first vote", vote("v", 2, 7, "h1", "s1"), true},
        {"the same vote again", vote("v", 2, 7, "h1", "s1"), false},
        {"the same hash under another signature", vote("v", 2, 7, "h1", "s1'"), false},
        {"a second hash: the evidence of an equivocation", vote("v", 2, 7, "h2", "s2"), true},
        {"a third hash", vote("v", 2, 7, "h3", "s3"), false},
        {"the first two stay the only ones", vote("v", 2, 7, "h2", "s2"), false},
        {"the other stage counts apart", vote("v", 3, 7, "h3", "s4"), true},
        {"another slot counts apart", vote("v", 2, 8, "h3", "s5"), true},
        {"another voter counts apart", vote("w", 2, 7, "h3", "s6"), true},
        {"the other voter's second hash", vote("w", 2, 7, "h1", "s7"), true},
        {"the other voter's third hash", vote("w", 2, 7, "h2", "s8"), false},
    };
    // All rows share this memory, so each answer rests on the rows above it and the rows can't be
    // reordered freely.
    VoteRelayMemory memory;
    for (const auto& s : steps) EXPECT_EQ(memory.shouldRelay(s.vote), s.relayed) << s.name;

    memory.reset();
    // h3 was refused for this key before the reset; now it takes the first place, h1 the second,
    // and h2, relayed earlier, is the one refused.
    EXPECT_TRUE(memory.shouldRelay(vote("v", 2, 7, "h3", "s3")));
    EXPECT_TRUE(memory.shouldRelay(vote("v", 2, 7, "h1", "s1")));
    EXPECT_FALSE(memory.shouldRelay(vote("v", 2, 7, "h2", "s2")));
}

}  // namespace
}  // namespace velmora
