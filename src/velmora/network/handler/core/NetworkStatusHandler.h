#pragma once

#include <memory>

#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class ChannelsHolder;
class NodeProperties;

// Position 9, the first inbound gate, shared by all connections: hands a message on only while the node has
// at least node.peers-number / 2 registered peers (integer division), whichever connection it came on;
// otherwise drops it without a word and leaves the connection open.
class NetworkStatusHandler final : public ChannelHandler {
public:
    NetworkStatusHandler(const ChannelsHolder& channelsHolder, const NodeProperties& nodeProperties) noexcept
        : channelsHolder_(channelsHolder), nodeProperties_(nodeProperties) {}

    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override;

private:
    const ChannelsHolder& channelsHolder_;
    const NodeProperties& nodeProperties_;
};

}  // namespace velmora
