/*
 * Carries one vote on a block between its fields, its wire form and the text that gets signed. A
 * vote can be built unsigned, have getBytes supply the text to sign, and receive its signature
 * through the setter before write accepts it.
 */
#include "velmora/model/message/consensus/BlockApprovalMessage.h"

#include <stdexcept>
#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"
#include "velmora/util/EquivocationProof.h"

namespace velmora {

BlockApprovalMessage::BlockApprovalMessage(int32_t stageId, std::string hash, std::string publicKey, int64_t slot,
                                           std::optional<std::string> signature)
    : stageId_(stageId),
      hash_(std::move(hash)),
      publicKey_(std::move(publicKey)),
      slot_(slot),
      signature_(std::move(signature)) {}

void BlockApprovalMessage::read(ByteBuffer& buf) {
    stageId_ = buf.readInt32();
    hash_ = ByteBufferExt::readString(buf);
    publicKey_ = ByteBufferExt::readString(buf);
    slot_ = buf.readInt64();
    signature_ = ByteBufferExt::readString(buf);
}

void BlockApprovalMessage::write(ByteBuffer& buf) const {
    // Checked before the first byte goes out, so a refused vote leaves the buffer untouched.
    if (!signature_) throw std::logic_error("Cannot write an unsigned vote");
    buf.writeInt32(stageId_);
    ByteBufferExt::writeString(buf, hash_);
    ByteBufferExt::writeString(buf, publicKey_);
    buf.writeInt64(slot_);
    ByteBufferExt::writeString(buf, *signature_);
}

// Works on an unsigned vote, since the signature is not an input. Stage 2, hash "ab", key "cd" and
// slot 7 give "2abcd7".
Bytes BlockApprovalMessage::getBytes() const {
    // The one vote text of the node: slashing evidence is checked against the same function.
    const std::string text = EquivocationProof::voteText(stageId_, hash_, publicKey_, slot_);
    return Bytes(text.begin(), text.end());
}

// Covers the same five fields as operator==, so signing a vote changes its hash; do not sign one
// while it is a key in a hashed container.
std::size_t BlockApprovalMessage::hash() const {
    std::size_t h = 1;
    MessageHash::mix(h, MessageHash::of(stageId_));
    MessageHash::mix(h, MessageHash::of(hash_));
    MessageHash::mix(h, MessageHash::of(publicKey_));
    MessageHash::mix(h, MessageHash::of(slot_));
    MessageHash::mix(h, MessageHash::of(signature_));
    return h;
}

}  // namespace velmora
