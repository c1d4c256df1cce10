/*
 * Checks that enough distinct active producers signed the same stage, hash and slot. The shorter
 * verify plugs the real signature check into the longer one, which runs the cheap count and key
 * tests before the costly signature test.
 */
#include "velmora/model/message/consensus/QuorumCertificate.h"

#include <cstddef>
#include <exception>
#include <new>
#include <unordered_set>
#include <utility>

#include "velmora/ext/InsertionOrderedSet.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

QuorumCertificate::QuorumCertificate(int32_t stageId, std::string hash, int64_t slot, std::vector<SignedVote> votes)
    : stageId_(stageId), hash_(std::move(hash)), slot_(slot), votes_(std::move(votes)) {}

std::vector<std::string> QuorumCertificate::signers() const {
    InsertionOrderedSet<std::string> keys;
    for (const SignedVote& vote : votes_) keys.insert(vote.getPublicKey());
    return keys.items();
}

bool QuorumCertificate::verify(int32_t quorum, const ActiveTest& isActive) const {
    // Decoding the hex key inside the callback puts its failure within the try block of the other
    // overload, which turns it into false.
    return verify(quorum, isActive, [](const Bytes& digest, const std::string& signature, const std::string& key) {
        return SignatureUtils::verify(digest, signature, ByteUtils::fromHexString(key));
    });
}

bool QuorumCertificate::verify(int32_t quorum, const ActiveTest& isActive,
                               const SignatureTest& isValidSignature) const {
    // A quorum of 0 would let an empty certificate pass, and a negative one would become huge in
    // the unsigned cast.
    if (quorum < 1) return false;
    if (votes_.size() < static_cast<std::size_t>(quorum)) return false;
    std::unordered_set<std::string_view> seen;
    seen.reserve(votes_.size());
    for (const SignedVote& vote : votes_) {
        // A repeated or inactive signer refuses the whole certificate before any signature is tested.
        if (!seen.insert(vote.getPublicKey()).second) return false;
        // Runs outside the try block, so an exception from the caller's own test reaches the
        // caller.
        if (!isActive(vote.getPublicKey())) return false;
        try {
            // The digest includes the signer's key, so it is rebuilt for each vote.
            const Bytes digest = EquivocationProof::voteDigest(stageId_, hash_, vote.getPublicKey(), slot_);
            if (!isValidSignature(digest, vote.getSignature(), vote.getPublicKey())) return false;
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the certificate, so it is not reported as
            // an invalid one.
            throw;
        } catch (const std::exception&) {
            return false;  // a key that is not hex, a signature that is not Base64
        }
    }
    // Each vote that got this far added one new key, so three votes give a count of 3.
    return seen.size() >= static_cast<std::size_t>(quorum);
}

}  // namespace velmora
