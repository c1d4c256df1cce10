/*
 * Decides for each vote whether it is passed on, using a short list of hashes kept per voter,
 * stage and slot.
 */
#include "velmora/component/consensus/VoteRelayMemory.h"

#include <algorithm>
#include <functional>

#include "velmora/model/message/consensus/BlockApprovalMessage.h"

namespace velmora {

std::size_t VoteRelayMemory::KeyHash::operator()(const Key& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.voter);
    h = h * 31 + std::hash<int32_t>{}(key.stageId);
    return h * 31 + std::hash<int64_t>{}(key.slot);
}

bool VoteRelayMemory::shouldRelay(const BlockApprovalMessage& vote) {
    std::vector<std::string>& hashes = relayedHashes_[Key{vote.getPublicKey(), vote.getStageId(), vote.getSlot()}];
    if (std::find(hashes.begin(), hashes.end(), vote.getHash()) != hashes.end()) return false;
    // Hashes A, B, A, C under one key give true, true, false, false: the second A is found above,
    // and C meets a full list here.
    if (hashes.size() >= MAX_HASHES) return false;
    hashes.push_back(vote.getHash());
    return true;
}

void VoteRelayMemory::reset() { relayedHashes_.clear(); }

}  // namespace velmora
