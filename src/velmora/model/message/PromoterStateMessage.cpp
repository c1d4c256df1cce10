/*
 * Supplies the part of a promoter state that follows the address and hash. StateMessage's read(),
 * write(), equals() and hash() handle those two first and then call the overrides here, which all
 * cover the same two fields.
 */
#include "velmora/model/message/PromoterStateMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

PromoterStateMessage::PromoterStateMessage(std::string address, std::string hash, std::string walletAddress,
                                           int64_t createDate)
    : StateMessage(std::move(address), std::move(hash)),
      walletAddress_(std::move(walletAddress)),
      createDate_(createDate) {}

void PromoterStateMessage::readFields(ByteBuffer& buf) {
    walletAddress_ = ByteBufferExt::readString(buf);
    createDate_ = buf.readInt64();
}

void PromoterStateMessage::writeFields(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, walletAddress_);
    buf.writeInt64(createDate_);
}

bool PromoterStateMessage::fieldsEqual(const StateMessage& other) const {
    // The cast is unchecked; it relies on equals() having compared the typeid of both objects
    // before calling here.
    const auto& o = static_cast<const PromoterStateMessage&>(other);
    return walletAddress_ == o.walletAddress_ && createDate_ == o.createDate_;
}

std::size_t PromoterStateMessage::fieldsHash() const {
    std::size_t h = MessageHash::of(walletAddress_);
    MessageHash::mix(h, MessageHash::of(createDate_));
    return h;
}

}  // namespace velmora
