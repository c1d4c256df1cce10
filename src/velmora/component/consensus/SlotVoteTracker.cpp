/*
 * Keeps one vote book for PREPARE and one for COMMIT, both worked by the same static helpers; a
 * public call only picks which pair of maps they get. A vote goes through record, which notes the
 * voter's choice first and then adds the voter to the hash's set. Counts and voter lists are read
 * from those sets alone.
 */
#include "velmora/component/consensus/SlotVoteTracker.h"

#include <utility>

namespace velmora {

SlotVoteTracker::Outcome SlotVoteTracker::recordPrepare(const std::string& voter, const std::string& hash) {
    return record(voter, hash, prepareByVoter_, prepareVotersByHash_);
}

SlotVoteTracker::Outcome SlotVoteTracker::recordCommit(const std::string& voter, const std::string& hash) {
    return record(voter, hash, commitByVoter_, commitVotersByHash_);
}

SlotVoteTracker::Outcome SlotVoteTracker::record(const std::string& voter, const std::string& hash, ByVoter& byVoter,
                                                 VotersByHash& votersByHash) {
    // try_emplace leaves an existing entry as it is, so a voter who sends A and then B gets
    // RECORDED and then EQUIVOCATION, and B's set never gains that voter. Each voter is therefore
    // in at most one set per stage.
    const auto [it, inserted] = byVoter.try_emplace(voter, hash);
    if (!inserted) return it->second == hash ? Outcome::DUPLICATE : Outcome::EQUIVOCATION;
    votersByHash[hash].insert(voter);
    return Outcome::RECORDED;
}

int32_t SlotVoteTracker::prepareCount(const std::string& hash) const { return count(prepareVotersByHash_, hash); }

int32_t SlotVoteTracker::commitCount(const std::string& hash) const { return count(commitVotersByHash_, hash); }

const std::vector<std::string>& SlotVoteTracker::prepareVoters(const std::string& hash) const {
    return voters(prepareVotersByHash_, hash);
}

const std::vector<std::string>& SlotVoteTracker::commitVoters(const std::string& hash) const {
    return voters(commitVotersByHash_, hash);
}

int32_t SlotVoteTracker::count(const VotersByHash& votersByHash, const std::string& hash) {
    const auto it = votersByHash.find(hash);
    // One voter per active producer, so the count stays far below the 32-bit range.
    return it == votersByHash.end() ? 0 : static_cast<int32_t>(it->second.size());
}

const std::vector<std::string>& SlotVoteTracker::voters(const VotersByHash& votersByHash, const std::string& hash) {
    // An unknown hash is answered with this shared empty list, so a lookup through a const map
    // needs no new entry.
    static const std::vector<std::string> kNone;
    const auto it = votersByHash.find(hash);
    return it == votersByHash.end() ? kNone : it->second.items();
}

bool SlotVoteTracker::shouldForward(const std::string& signature) {
    return forwardedSignatures_.insert(signature).second;
}

void SlotVoteTracker::reset() {
    prepareByVoter_.clear();
    commitByVoter_.clear();
    prepareVotersByHash_.clear();
    commitVotersByHash_.clear();
    forwardedSignatures_.clear();
}

}  // namespace velmora
