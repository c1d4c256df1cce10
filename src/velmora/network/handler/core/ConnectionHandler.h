#pragma once

#include <exception>

#include "velmora/network/transport/ByteCountingHandler.h"

namespace velmora {

class ChannelsHolder;

// Position 1 of every pipeline, shared by all connections: counts the raw bytes read (the transport's
// counter), restarts the search for peers when a connection ends, and ends the errors that enter at the
// head (socket errors, idle-detector errors, failed heartbeat writes).
class ConnectionHandler final : public ByteCountingHandler {
public:
    explicit ConnectionHandler(ChannelsHolder& channelsHolder) noexcept : channelsHolder_(channelsHolder) {}

    void channelInactive(HandlerContext& ctx) override;
    // Malformed input (decode, invalid-argument and missing-element errors) closes after a WARN line; any
    // other error is logged at ERROR and the connection stays open. Never handed on.
    void errorCaught(HandlerContext& ctx, std::exception_ptr error) override;

    // Whether the error is of the kinds that mean malformed input from the peer.
    static bool isDecodeKind(const std::exception_ptr& error) noexcept;

private:
    ChannelsHolder& channelsHolder_;
};

}  // namespace velmora
