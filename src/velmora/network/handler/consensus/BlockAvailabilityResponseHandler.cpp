/*
 * Passes ownership of the answer to the synchroniser together with the connection's proven uid
 * attribute, read at that moment, so nothing is kept here between messages.
 */
#include "velmora/network/handler/consensus/BlockAvailabilityResponseHandler.h"

#include "velmora/component/sync/BlockAvailabilityReceiver.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"

namespace velmora {

void BlockAvailabilityResponseHandler::handle(HandlerContext& ctx, std::unique_ptr<BlockAvailabilityResponse> message) {
    synchronizer_.onBlockAvailabilityResponse(std::move(message),
                                              ctx.channel().attr(ChannelsHolder::PROVEN_UID_KEY).get());
}

}  // namespace velmora
