#pragma once

#include <any>
#include <memory>

#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class ChannelsHolder;

// Position 5, shared by all connections: swallows received heartbeats (reading them is what keeps a
// connection from going reader-idle), closes a reader-idle connection and sends a heartbeat on a writer-idle
// one that belongs to a registered peer.
class HeartBeatHandler final : public MessageHandler<HeartBeatMessage> {
public:
    explicit HeartBeatHandler(const ChannelsHolder& channelsHolder) noexcept : channelsHolder_(channelsHolder) {}

    // Idle events are taken here; every other event passes on.
    void userEvent(HandlerContext& ctx, const std::any& event) override;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<HeartBeatMessage> message) override;

private:
    bool isRegistered(const Channel& channel) const;

    const ChannelsHolder& channelsHolder_;
};

}  // namespace velmora
