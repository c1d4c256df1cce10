#pragma once

#include <memory>

#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class EpochResponseReceiver;

// Position 11: hands each epoch page answer, with the public key the peer proved in its handshake (or none), to
// the synchroniser, which judges it on its worker. Sits ahead of the sync gate, so a node that is catching up
// takes in the pages it asked for.
class EpochResponseHandler final : public MessageHandler<EpochResponseMessage> {
public:
    explicit EpochResponseHandler(EpochResponseReceiver& synchronizer) noexcept : synchronizer_(synchronizer) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<EpochResponseMessage> message) override;

private:
    EpochResponseReceiver& synchronizer_;
};

}  // namespace velmora
