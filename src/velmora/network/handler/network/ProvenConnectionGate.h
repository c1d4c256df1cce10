#pragma once

#include <memory>

#include "velmora/network/transport/Pipeline.h"

namespace velmora {

// Stands between the handshake handlers and NewClientHandler in both pipelines, shared by all connections:
// on a connection whose peer has not proven a key yet, only heartbeats and the four handshake kinds pass;
// anything else is dropped without a word and the connection stays open.
class ProvenConnectionGate final : public ChannelHandler {
public:
    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override;
};

}  // namespace velmora
