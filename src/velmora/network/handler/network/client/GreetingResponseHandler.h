#pragma once

#include <memory>
#include <string>

#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class AddressesHolder;
class ChannelsHolder;
class NodeConfigurator;
class NodeProperties;

// Position 6 of dialled connections, shared by all of them: learns the outcome of our handshake. An accepting
// response from the key proven in the challenge registers the peer; a refusal marks the peer rejected and
// closes, unless the connection was dialled to deliver one message and waits for its answer. Either way the
// peer's address list joins the book, and a root node's view of our host becomes our external host when the
// response comes from the proven key.
class GreetingResponseHandler final : public MessageHandler<GreetingResponseMessage> {
public:
    GreetingResponseHandler(NodeConfigurator& nodeConfigurator, ChannelsHolder& channelsHolder,
                            AddressesHolder& addressesHolder, const NodeProperties& nodeProperties) noexcept
        : nodeConfigurator_(nodeConfigurator),
          channelsHolder_(channelsHolder),
          addressesHolder_(addressesHolder),
          nodeProperties_(nodeProperties) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<GreetingResponseMessage> message) override;

private:
    bool isRootHost(const std::string& host) const;

    NodeConfigurator& nodeConfigurator_;
    ChannelsHolder& channelsHolder_;
    AddressesHolder& addressesHolder_;
    const NodeProperties& nodeProperties_;
};

}  // namespace velmora
