/*
 * Reacts to the end of a connection and to errors raised on it. A disconnect is logged, starts a
 * peer search and is then passed along the pipeline. An error is sorted by isDecodeKind, which
 * decides between closing the channel and only logging.
 */
#include "velmora/network/handler/core/ConnectionHandler.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <stdexcept>

#include "velmora/ext/DecodingException.h"
#include "velmora/network/handler/core/ErrorText.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("ConnectionHandler"); }

}  // namespace

// An exception_ptr can be inspected only by rethrowing it, so the catch clauses do the sorting.
// Subclasses of the listed types match too. A null pointer throws nothing and, like an unlisted
// type such as a plain std::runtime_error, gives false.
bool ConnectionHandler::isDecodeKind(const std::exception_ptr& error) noexcept {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DecodingException&) {
        return true;
    } catch (const std::invalid_argument&) {
        return true;
    } catch (const std::out_of_range&) {  // reads past the end of a buffer
        return true;
    } catch (const std::bad_optional_access&) {
        return true;
    } catch (...) {
    }
    return false;
}

void ConnectionHandler::channelInactive(HandlerContext& ctx) {
    logger()->debug("{} disconnected, operating peers count: {}", ctx.channel().remoteAddress(),
                    channelsHolder_.size());
    channelsHolder_.findNewPeer();
    // Overriding this event stops it here unless it is fired on, and later handlers need it too.
    ctx.fireChannelInactive();
}

void ConnectionHandler::errorCaught(HandlerContext& ctx, std::exception_ptr error) {
    Channel& channel = ctx.channel();
    if (isDecodeKind(error)) {
        logger()->warn("Closing {} after a decode error: {}", channel.remoteAddress(), errorMessage(error));
        channel.close();
        // Returning here keeps a decode error from being logged a second time at ERROR.
        return;
    }
    logger()->error("Connection error {} with cause: {}", channel.remoteAddress(), errorMessage(error));
}

}  // namespace velmora
