#pragma once

#include <memory>

#include "velmora/model/message/GreetingMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class AddressesHolder;
class ChainSpecHolder;
class InboundHandshakeCap;
class NodeKeyHolder;
class NodeProperties;

// Position 6 of accepted connections, shared by all of them: answers a greeting with a challenge (our proof
// of the greeting's nonce and a nonce of our own), or refuses a peer of another chain, the node itself, and a
// greeting whose uid or nonce is malformed. It also admits each new connection against the inbound handshake
// cap and closes the ones beyond it at once.
class GreetingHandler final : public MessageHandler<GreetingMessage> {
public:
    GreetingHandler(const NodeKeyHolder& nodeKeyHolder, const AddressesHolder& addressesHolder,
                    NodeProperties& nodeProperties, const ChainSpecHolder& chainSpecHolder,
                    InboundHandshakeCap& handshakeCap) noexcept
        : nodeKeyHolder_(nodeKeyHolder),
          addressesHolder_(addressesHolder),
          nodeProperties_(nodeProperties),
          chainSpecHolder_(chainSpecHolder),
          handshakeCap_(handshakeCap) {}

    void channelActive(HandlerContext& ctx) override;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<GreetingMessage> message) override;

private:
    const NodeKeyHolder& nodeKeyHolder_;
    const AddressesHolder& addressesHolder_;
    NodeProperties& nodeProperties_;
    const ChainSpecHolder& chainSpecHolder_;
    InboundHandshakeCap& handshakeCap_;
};

}  // namespace velmora
