/*
 * Decodes each frame body inside the feed callback, straight into the result, and turns a
 * DecodingException into a value so that messages completed before the fault still reach the
 * caller.
 */
#include "velmora/network/handler/network/codec/MessageCodec.h"

#include <stdexcept>
#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/model/message/Message.h"

namespace velmora {

MessageCodec::MessageCodec(MessageDecoder decoder, std::shared_ptr<const MessageEncoder> encoder)
    : decoder_(std::move(decoder)), encoder_(std::move(encoder)) {
    if (!encoder_) throw std::invalid_argument("MessageCodec needs an encoder");
}

MessageCodec::Received MessageCodec::receive(ByteSpan chunk) {
    Received received;
    // Later calls return an empty result, so the error is reported once.
    if (frames_.failed()) return received;
    try {
        // A fault thrown by decode passes through feed, which marks the frame decoder failed.
        frames_.feed(chunk, [this, &received](ByteBuffer& body) { decoder_.decode(body, received.messages); });
    } catch (const DecodingException& e) {
        received.error = e;
    }
    return received;
}

Bytes MessageCodec::encode(const Message& message) const { return encoder_->encodeFrame(message); }

}  // namespace velmora
