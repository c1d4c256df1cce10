/*
 * Asks for the sync status anew for each message; one that arrives too early is freed, not queued
 * for later.
 */
#include "velmora/network/handler/core/SyncStatusHandler.h"

#include "velmora/core/sync/SyncStatusProvider.h"

namespace velmora {

void SyncStatusHandler::messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) {
    if (syncStatus_.getStatus() == SyncStatus::SYNCHRONIZED) ctx.fireMessageRead(std::move(message));
}

}  // namespace velmora
