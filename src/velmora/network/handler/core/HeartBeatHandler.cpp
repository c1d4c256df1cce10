/*
 * Acts only on idle events. The ChannelsHolder lookup by channel id, made afresh for each event,
 * decides whether a close is logged and whether a heartbeat is written.
 */
#include "velmora/network/handler/core/HeartBeatHandler.h"

#include <spdlog/spdlog.h>

#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("HeartBeatHandler"); }

}  // namespace

bool HeartBeatHandler::isRegistered(const Channel& channel) const {
    return channelsHolder_.getNodeInfoByChannelId(channel.id()).has_value();
}

// The message is freed on return and ctx is not used, so a heartbeat goes no further down the
// pipeline.
void HeartBeatHandler::handle(HandlerContext&, std::unique_ptr<HeartBeatMessage>) {}

void HeartBeatHandler::userEvent(HandlerContext& ctx, const std::any& event) {
    // The pointer form of any_cast yields null for another type instead of throwing, so a foreign
    // event can be forwarded unchanged.
    const auto* idle = std::any_cast<IdleStateEvent>(&event);
    if (idle == nullptr) {
        ctx.fireUserEvent(event);
        return;
    }
    Channel& channel = ctx.channel();
    switch (idle->state) {
        case IdleState::READER_IDLE:
            // Registration decides only about the log line; an unregistered channel is closed just
            // the same.
            if (isRegistered(channel)) logger()->debug("Removed idle node - {}", channel.remoteAddress());
            channel.close();
            break;
        case IdleState::WRITER_IDLE:
            if (!isRegistered(channel)) break;
            try {
                channel.write(HeartBeatMessage());
            } catch (...) {
                // A failed heartbeat write belongs to the head of the pipeline, like a socket write failure.
                channel.pipeline().fireErrorCaught(std::current_exception());
            }
            break;
    }
}

}  // namespace velmora
