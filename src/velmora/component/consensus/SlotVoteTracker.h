#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "velmora/ext/InsertionOrderedSet.h"

namespace velmora {

// The vote book of the current slot: per stage, the hash each voter voted for first and the voters of each
// hash in order of recording, and the vote signatures already relayed. The stages never influence each
// other; keys and hashes compare as exact texts. Not locked: its owner uses it under its own lock.
class SlotVoteTracker {
public:
    enum class Outcome {
        RECORDED,      // first vote of this voter in this stage; it now counts
        DUPLICATE,     // the same hash again; nothing changes
        EQUIVOCATION,  // another hash; nothing changes, the first hash keeps the vote
    };

    Outcome recordPrepare(const std::string& voter, const std::string& hash);
    Outcome recordCommit(const std::string& voter, const std::string& hash);

    int32_t prepareCount(const std::string& hash) const;
    int32_t commitCount(const std::string& hash) const;
    // The voters recorded for the hash, in order of recording.
    const std::vector<std::string>& prepareVoters(const std::string& hash) const;
    const std::vector<std::string>& commitVoters(const std::string& hash) const;

    // True the first time the signature text is offered in this slot, whichever vote carries it.
    bool shouldForward(const std::string& signature);

    void reset();

private:
    using ByVoter = std::unordered_map<std::string, std::string>;
    using VotersByHash = std::unordered_map<std::string, InsertionOrderedSet<std::string>>;

    static Outcome record(const std::string& voter, const std::string& hash, ByVoter& byVoter,
                          VotersByHash& votersByHash);
    static int32_t count(const VotersByHash& votersByHash, const std::string& hash);
    static const std::vector<std::string>& voters(const VotersByHash& votersByHash, const std::string& hash);

    ByVoter prepareByVoter_;
    ByVoter commitByVoter_;
    VotersByHash prepareVotersByHash_;
    VotersByHash commitVotersByHash_;
    std::unordered_set<std::string> forwardedSignatures_;
};

}  // namespace velmora
