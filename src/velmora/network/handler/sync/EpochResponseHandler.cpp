/*
 * Hands a peer's epoch response to the synchronizer, together with the uid the connection has
 * proven, if it has proven one.
 */
#include "velmora/network/handler/sync/EpochResponseHandler.h"

#include "velmora/component/sync/EpochResponseReceiver.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"

namespace velmora {

void EpochResponseHandler::handle(HandlerContext& ctx, std::unique_ptr<EpochResponseMessage> message) {
    synchronizer_.onEpochResponse(std::move(message), ctx.channel().attr(ChannelsHolder::PROVEN_UID_KEY).get());
}

}  // namespace velmora
