#pragma once

#include <memory>

#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class BlockAvailabilityReceiver;

// Hands each availability answer, with the public key the peer proved in its handshake (or none), to the
// synchroniser, which judges it on its worker. Checks nothing itself; sits ahead of the sync gate.
class BlockAvailabilityResponseHandler final : public MessageHandler<BlockAvailabilityResponse> {
public:
    explicit BlockAvailabilityResponseHandler(BlockAvailabilityReceiver& synchronizer) noexcept
        : synchronizer_(synchronizer) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<BlockAvailabilityResponse> message) override;

private:
    BlockAvailabilityReceiver& synchronizer_;
};

}  // namespace velmora
