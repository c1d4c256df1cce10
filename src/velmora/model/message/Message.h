#pragma once

namespace velmora {

class ByteBuffer;

// Every peer-to-peer message, and every record encoded with the same field helpers. An instance can be
// made empty and then filled by read().
class Message {
public:
    virtual ~Message() = default;

    // Fills this instance from the buffer's read position onward.
    virtual void read(ByteBuffer& buf) = 0;
    // Appends this instance's fields to the buffer.
    virtual void write(ByteBuffer& buf) const = 0;

protected:
    Message() = default;
    Message(const Message&) = default;
    Message(Message&&) = default;
    Message& operator=(const Message&) = default;
    Message& operator=(Message&&) = default;
};

}  // namespace velmora
