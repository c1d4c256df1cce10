/*
 * Builds the length-prefixed frames that carry messages between nodes. encodeFrame() reserves room
 * for the length, lets encode() append the body, checks the total size and then patches the length
 * in. The body's opening fields go out in the order MessageDecoder reads them, so the two must
 * change together.
 */
#include "velmora/network/handler/network/codec/MessageEncoder.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include "velmora/enum/MessageType.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/Message.h"
#include "velmora/network/handler/network/codec/EncodingException.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("MessageEncoder"); }

}  // namespace

MessageEncoder::MessageEncoder(std::string protocolVersion, const Clock& clock)
    : protocolVersion_(std::move(protocolVersion)), clock_(clock) {}

void MessageEncoder::encode(const Message& message, ByteBuffer& out) const {
    // A placeholder that lets the type outlive the try block. The lookup either replaces it or
    // throws, and it runs before the first write, so a kind without a code leaves the buffer
    // untouched.
    MessageType type = MessageType::HEART_BEAT;
    try {
        type = MessageType::get(message);
    } catch (const NotFoundException& e) {
        throw EncodingException(std::string("Cannot encode a message without a type code: ") + e.what());
    }
    ByteBufferExt::writeString(out, protocolVersion_);
    out.writeInt64(clock_.nowMillis());
    out.writeInt8(type.id());
    try {
        // Caught ahead of std::exception, its base, so that running out of memory is not reported
        // as a message that cannot be encoded.
        message.write(out);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw EncodingException("Cannot encode " + std::string(type.name()) + " message: " + e.what());
    }
}

Bytes MessageEncoder::encodeFrame(const Message& message) const {
    ByteBuffer buf;
    buf.writeInt32(0);  // the length, filled in below
    encode(message, buf);
    Bytes frame = buf.release();
    if (frame.size() > kMaxFrameLength) {
        const MessageType type = MessageType::get(message);
        logger()->warn("Refusing to send {} message: frame of {} bytes exceeds the limit of {} bytes", type.name(),
                       frame.size(), kMaxFrameLength);
        throw EncodingException("Frame of " + std::to_string(frame.size()) + " bytes exceeds the limit of " +
                                std::to_string(kMaxFrameLength) + " bytes");
    }
    // The length does not count its own four bytes: a frame of 304 bytes has a body of 300, stored
    // as 0, 0, 1, 44. The limit check above keeps the value within 32 bits.
    const auto bodyLength = static_cast<uint32_t>(frame.size() - kLengthFieldLength);
    frame[0] = static_cast<uint8_t>(bodyLength >> 24);
    frame[1] = static_cast<uint8_t>(bodyLength >> 16);
    frame[2] = static_cast<uint8_t>(bodyLength >> 8);
    frame[3] = static_cast<uint8_t>(bodyLength);
    return frame;
}

}  // namespace velmora
