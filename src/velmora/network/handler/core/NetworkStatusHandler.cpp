/*
 * Compares the current channel count with the configured peer number for each message, so the gate
 * can open and close at runtime.
 */
#include "velmora/network/handler/core/NetworkStatusHandler.h"

#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/property/NodeProperties.h"

namespace velmora {

void NetworkStatusHandler::messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) {
    // With 5 configured peers the threshold is 2; with 1 it is 0, and everything passes.
    if (channelsHolder_.size() >= nodeProperties_.getPeersNumber() / 2) ctx.fireMessageRead(std::move(message));
}

}  // namespace velmora
