#pragma once

#include <memory>

#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class AddressesHolder;
class ChainSpecHolder;
class NodeKeyHolder;

// Position 7 of dialled connections, shared by all of them: checks the accepting node's proof of our
// greeting nonce against the uid it names, then proves our own key for its nonce. On a connection dialled to
// deliver one message, that message follows the proof, unless the key proven is not the one the address
// book named for the address: that entry is dropped and the connection closed.
class ChallengeHandler final : public MessageHandler<ChallengeMessage> {
public:
    ChallengeHandler(const NodeKeyHolder& nodeKeyHolder, AddressesHolder& addressesHolder,
                     const ChainSpecHolder& chainSpecHolder) noexcept
        : nodeKeyHolder_(nodeKeyHolder), addressesHolder_(addressesHolder), chainSpecHolder_(chainSpecHolder) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<ChallengeMessage> message) override;

private:
    const NodeKeyHolder& nodeKeyHolder_;
    AddressesHolder& addressesHolder_;
    const ChainSpecHolder& chainSpecHolder_;
};

}  // namespace velmora
