#pragma once

#include <memory>

#include "velmora/model/message/ProofMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class AddressesHolder;
class ChainSpecHolder;
class ChannelsHolder;
class InboundHandshakeCap;
class NodeKeyHolder;
class NodeProperties;

// Position 7 of accepted connections, shared by all of them: checks the dialling node's proof of our
// challenge nonce against the uid its greeting claimed, then admits it as a peer when a slot is free
// (register, accept, remember, announce it with NewClient) or refuses it for lack of one, leaving the proven
// connection open.
class ProofHandler final : public MessageHandler<ProofMessage> {
public:
    ProofHandler(const NodeKeyHolder& nodeKeyHolder, ChannelsHolder& channelsHolder, AddressesHolder& addressesHolder,
                 const NodeProperties& nodeProperties, const ChainSpecHolder& chainSpecHolder,
                 InboundHandshakeCap& handshakeCap) noexcept
        : nodeKeyHolder_(nodeKeyHolder),
          channelsHolder_(channelsHolder),
          addressesHolder_(addressesHolder),
          nodeProperties_(nodeProperties),
          chainSpecHolder_(chainSpecHolder),
          handshakeCap_(handshakeCap) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<ProofMessage> message) override;

private:
    const NodeKeyHolder& nodeKeyHolder_;
    ChannelsHolder& channelsHolder_;
    AddressesHolder& addressesHolder_;
    const NodeProperties& nodeProperties_;
    const ChainSpecHolder& chainSpecHolder_;
    InboundHandshakeCap& handshakeCap_;
};

}  // namespace velmora
