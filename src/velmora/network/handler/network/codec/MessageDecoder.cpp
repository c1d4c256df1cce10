/*
 * Turns a frame body into messages, as many as it holds. Each starts with a version string, a send
 * time and a one-byte type code, followed by fields the message object reads itself. Faults in the
 * data leave as DecodingException, while running out of memory passes through unchanged.
 */
#include "velmora/network/handler/network/codec/MessageDecoder.h"

#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "velmora/enum/MessageType.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/ext/BufferUnderflowException.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/GenesisBlockMessage.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/model/message/Message.h"
#include "velmora/util/Clock.h"

namespace velmora {

MessageDecoder::MessageDecoder(std::string protocolVersion, int64_t expiryMillis, const Clock& clock)
    : protocolVersion_(std::move(protocolVersion)), expiryMillis_(expiryMillis), clock_(clock) {}

int64_t MessageDecoder::readTimeAndCheckVersion(ByteBuffer& buf) const {
    // The version is compared before anything else is read, so a peer on another version gets this
    // error and not a misleading one from later fields.
    const std::string version = ByteBufferExt::readString(buf);
    if (version != protocolVersion_) {
        throw DecodingException("protocol version mismatch: this node runs " + protocolVersion_ + ", peer sent " +
                                version + " \u2014 one of the two needs upgrading");
    }
    return buf.readInt64();
}

bool MessageDecoder::isExpired(const Message& message, int64_t sendTime) const {
    // typeid compares the exact dynamic type, so a subclass of these three kinds would still
    // expire.
    const std::type_info& kind = typeid(message);
    if (kind == typeid(MainBlockMessage) || kind == typeid(GenesisBlockMessage) ||
        kind == typeid(EpochResponseMessage)) {
        return false;
    }
    int64_t age = 0;
    if (__builtin_sub_overflow(clock_.nowMillis(), sendTime, &age)) {
        // Only a send time far in the past or far in the future overflows; the sign tells which.
        return sendTime < 0;
    }
    // With an expiry of 60000, an age of 60000 is kept and 60001 is dropped. A send time ahead of
    // our clock gives a negative age and passes.
    return age > expiryMillis_;
}

void MessageDecoder::decode(ByteBuffer& body, std::vector<std::unique_ptr<Message>>& out) const {
    while (body.readableBytes() > 0) {
        // Non-null while the header is being read; the underflow handler below uses it to choose
        // its error text.
        const char* reading = "message header";
        std::string_view typeName;
        try {
            const int64_t sendTime = readTimeAndCheckVersion(body);
            const int8_t code = body.readInt8();
            // Only an initial value: get either replaces it or throws.
            MessageType type = MessageType::HEART_BEAT;
            try {
                type = MessageType::get(code);
            } catch (const NotFoundException&) {
                throw DecodingException("Unknown message type " + std::to_string(static_cast<int>(code)) + " on wire");
            }
            typeName = type.name();
            std::unique_ptr<Message> message;
            try {
                message = type.newMessage();
            } catch (const NotFoundException& e) {
                throw DecodingException(e.what());
            }
            reading = nullptr;
            message->read(body);
            // Expiry is judged after the read, because the fields must be consumed for the buffer
            // to stand at the next message.
            if (!isExpired(*message, sendTime)) out.push_back(std::move(message));
        } catch (const DecodingException&) {
            // Must come before the std::exception handler, which would otherwise wrap the error in
            // a new one.
            throw;
        } catch (const BufferUnderflowException&) {
            if (reading) throw DecodingException("Frame body ends inside a message header");
            throw DecodingException("Frame body ends inside a " + std::string(typeName) + " message");
        } catch (const std::bad_alloc&) {
            // Not the peer's fault, so it is not turned into a DecodingException;
            // MessageCodec::receive lets it through to its caller.
            throw;
        } catch (const std::exception& e) {
            // A field its kind refuses (a number text, an enumeration byte).
            throw DecodingException(e.what());
        }
    }
}

}  // namespace velmora
