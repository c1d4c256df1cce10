#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/model/message/consensus/SignedVote.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// A quorum of vote signatures for one stage, block hash and slot. Every entry signs the vote text of the
// certificate's stage id, hash and slot with the entry's own key. Immutable; safe to share once made.
class QuorumCertificate {
public:
    // Whether a public key belongs to the active producer set.
    using ActiveTest = std::function<bool(const std::string& publicKey)>;
    // Whether a signature over a vote digest is the given key's (the key in hex).
    using SignatureTest =
        std::function<bool(const Bytes& digest, const std::string& signature, const std::string& publicKey)>;

    QuorumCertificate(int32_t stageId, std::string hash, int64_t slot, std::vector<SignedVote> votes);

    int32_t getStageId() const noexcept { return stageId_; }
    const std::string& getHash() const noexcept { return hash_; }
    int64_t getSlot() const noexcept { return slot_; }
    // In the order the wire form carries.
    const std::vector<SignedVote>& getVotes() const noexcept { return votes_; }

    // The distinct signer keys in the order of their first entry.
    std::vector<std::string> signers() const;

    // True when `quorum` is at least 1, there are at least `quorum` entries, and every entry is a distinct
    // active signer whose signature verifies over the vote text rebuilt from this certificate. Stops at the
    // first failing entry, testing the key before the signature, so a certificate costs at most one signature
    // test per distinct active producer plus one. Raises nothing for anything a peer can put in it.
    bool verify(int32_t quorum, const ActiveTest& isActive) const;
    // The same with the signature test given.
    bool verify(int32_t quorum, const ActiveTest& isActive, const SignatureTest& isValidSignature) const;

private:
    int32_t stageId_;
    std::string hash_;
    int64_t slot_;
    std::vector<SignedVote> votes_;
};

}  // namespace velmora
