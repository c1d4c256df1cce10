#pragma once

#include <cstddef>
#include <string>

#include "velmora/property/NodeProperties.h"
#include "velmora/util/Bytes.h"

namespace velmora {

class ByteBuffer;
class Clock;
class Message;

// Turns a message into a frame: the 4-byte big-endian body length, then the body (protocol version,
// send time in milliseconds, type code, the message's own fields). Holds nothing but the protocol version,
// so one instance serves every connection, on any number of threads at once.
class MessageEncoder {
public:
    // A whole frame, its length field included.
    static constexpr std::size_t kMaxFrameLength = 33554432;
    static constexpr std::size_t kLengthFieldLength = 4;

    MessageEncoder(const NodeProperties& properties, const Clock& clock)
        : MessageEncoder(properties.getProtocolVersion(), clock) {}
    MessageEncoder(std::string protocolVersion, const Clock& clock);

    // Appends the body of one message. EncodingException when the kind has no type code or a required field
    // is unset; the buffer may then hold part of the body and must not be sent.
    void encode(const Message& message, ByteBuffer& out) const;

    // The whole frame. EncodingException, with a WARN, when the frame would exceed kMaxFrameLength, and for
    // the failures of encode(); nothing partial is ever returned.
    Bytes encodeFrame(const Message& message) const;

    const std::string& getProtocolVersion() const noexcept { return protocolVersion_; }

private:
    std::string protocolVersion_;
    const Clock& clock_;  // the send time of every frame
};

}  // namespace velmora
