#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/property/NodeProperties.h"

namespace velmora {

class ByteBuffer;
class Clock;
class Message;

// Turns one frame body into messages: for each message, the protocol version (which must equal ours),
// the send time, the type code, then the kind's own fields. A message older than the expiry is dropped
// silently, except main blocks, genesis blocks and epoch responses. One per connection; it keeps nothing
// from one body to the next.
class MessageDecoder {
public:
    MessageDecoder(const NodeProperties& properties, const Clock& clock)
        : MessageDecoder(properties.getProtocolVersion(), properties.getExpiry(), clock) {}
    MessageDecoder(std::string protocolVersion, int64_t expiryMillis, const Clock& clock);

    // Decodes the messages of one body, appending each one that is not stale to `out`. Throws
    // DecodingException on malformed input (a body that ends inside a message included); the messages
    // completed before it are in `out` by then.
    void decode(ByteBuffer& body, std::vector<std::unique_ptr<Message>>& out) const;

    // Reads the protocol version, refusing any other than ours, then the send time.
    int64_t readTimeAndCheckVersion(ByteBuffer& buf) const;

    // The age rule: older than the expiry by the process clock, a future send time never being stale.
    bool isExpired(const Message& message, int64_t sendTime) const;

private:
    std::string protocolVersion_;
    int64_t expiryMillis_;
    const Clock& clock_;  // the age of every frame
};

}  // namespace velmora
