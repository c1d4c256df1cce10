#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

class BlockApprovalMessage;

// Which votes of the slot may be relayed. Per (voter, stage, slot) it lets through the first vote of each
// hash and at most two hashes, the first two seen: two votes are all the evidence an equivocation needs, and a
// producer that signs vote after vote for ever new hashes cannot make honest nodes flood the network with them.
// A later vote for a hash already let through (the same signature again, or another encoding of it) is held
// back. The caller offers only votes of active producers whose signatures verified, and resets the memory
// whenever it enters another slot. Not locked: its owner uses it under its own lock.
class VoteRelayMemory {
public:
    static constexpr std::size_t MAX_HASHES = 2;

    // True when the vote is to be relayed; it is remembered from then on.
    bool shouldRelay(const BlockApprovalMessage& vote);
    void reset();

private:
    struct Key {
        std::string voter;
        int32_t stageId;
        int64_t slot;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    std::unordered_map<Key, std::vector<std::string>, KeyHash> relayedHashes_;  // first-seen order
};

}  // namespace velmora
