/*
 * Encodes an epoch request as its index, a mode byte and a height. A missing mode is refused on
 * writing, and an unknown one on reading.
 */
#include "velmora/model/message/EpochRequestMessage.h"

#include <stdexcept>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"

namespace velmora {

EpochRequestMessage::EpochRequestMessage(int64_t epochIndex, SyncMode syncMode, int64_t beforeHeight)
    : epochIndex_(epochIndex), syncMode_(syncMode), beforeHeight_(beforeHeight) {}

void EpochRequestMessage::read(ByteBuffer& buf) {
    epochIndex_ = buf.readInt64();
    const int8_t mode = buf.readInt8();
    try {
        syncMode_ = SyncMode::ofByte(mode);
    } catch (const std::invalid_argument& e) {
        // Rethrown as a decoding failure with the same text. By now epochIndex_ is already
        // replaced, while beforeHeight_ is not.
        throw DecodingException(e.what());
    }
    beforeHeight_ = buf.readInt64();
}

void EpochRequestMessage::write(ByteBuffer& buf) const {
    // Checked before the first write, so a failed call adds nothing to the buffer.
    if (!syncMode_) throw std::logic_error("Cannot write an epoch request without its sync mode");
    buf.writeInt64(epochIndex_);
    buf.writeInt8(syncMode_->toByte());
    buf.writeInt64(beforeHeight_);
}

}  // namespace velmora
