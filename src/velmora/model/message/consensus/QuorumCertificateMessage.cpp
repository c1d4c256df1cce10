/*
 * Converts a quorum certificate to and from its flat wire form by splitting the votes into two
 * parallel lists and joining them again. A sender goes through of and then write. A receiver fills
 * a default-built message with read and then calls toCertificate. No field names or tags are
 * written, so read and write must handle the same fields in the same order.
 */
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"

#include <algorithm>
#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

QuorumCertificateMessage::QuorumCertificateMessage(int32_t stageId, std::string hash, int64_t slot,
                                                   std::vector<std::string> publicKeys,
                                                   std::vector<std::string> signatures)
    : stageId_(stageId),
      hash_(std::move(hash)),
      slot_(slot),
      publicKeys_(std::move(publicKeys)),
      signatures_(std::move(signatures)) {}

QuorumCertificateMessage QuorumCertificateMessage::of(const QuorumCertificate& certificate) {
    std::vector<std::string> keys;
    std::vector<std::string> signatures;
    keys.reserve(certificate.getVotes().size());
    signatures.reserve(certificate.getVotes().size());
    for (const SignedVote& vote : certificate.getVotes()) {
        keys.push_back(vote.getPublicKey());
        signatures.push_back(vote.getSignature());
    }
    return QuorumCertificateMessage(certificate.getStageId(), certificate.getHash(), certificate.getSlot(),
                                    std::move(keys), std::move(signatures));
}

QuorumCertificate QuorumCertificateMessage::toCertificate() const {
    // Lists filled by read may differ in length. With three keys and two signatures count is 2, so
    // the third key is dropped and neither list is indexed past its end.
    const std::size_t count = std::min(publicKeys_.size(), signatures_.size());
    std::vector<SignedVote> votes;
    votes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) votes.emplace_back(publicKeys_[i], signatures_[i]);
    return QuorumCertificate(stageId_, hash_, slot_, std::move(votes));
}

void QuorumCertificateMessage::read(ByteBuffer& buf) {
    // Fields are overwritten one at a time, so a read that throws midway leaves new and old values
    // mixed.
    stageId_ = buf.readInt32();
    hash_ = ByteBufferExt::readString(buf);
    slot_ = buf.readInt64();
    publicKeys_ = ByteBufferExt::readStringList(buf);
    signatures_ = ByteBufferExt::readStringList(buf);
}

void QuorumCertificateMessage::write(ByteBuffer& buf) const {
    buf.writeInt32(stageId_);
    ByteBufferExt::writeString(buf, hash_);
    buf.writeInt64(slot_);
    ByteBufferExt::writeStringList(buf, publicKeys_);
    ByteBufferExt::writeStringList(buf, signatures_);
}

}  // namespace velmora
