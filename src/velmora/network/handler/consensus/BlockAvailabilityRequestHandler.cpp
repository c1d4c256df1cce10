/*
 * Looks up a block by hash off the connection's strand and sends the result back on it. The work
 * is split into two callbacks that share one optional: the first fills it on the executor, the
 * second reads it and writes the reply. An optional left empty means no reply at all.
 */
#include "velmora/network/handler/consensus/BlockAvailabilityRequestHandler.h"

#include <optional>

#include "velmora/db/Database.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

void BlockAvailabilityRequestHandler::handle(HandlerContext& ctx, std::unique_ptr<BlockAvailabilityRequest> message) {
    auto answer = std::make_shared<std::optional<BlockAvailabilityResponse>>();
    const BlockManager& blockManager = blockManager_;
    const Database& database = database_;
    // Shared ownership keeps the request alive until the queued lookup has run, after handle has
    // returned, and lets the lambda be copied.
    std::shared_ptr<const BlockAvailabilityRequest> request(std::move(message));
    ctx.offload(
        executor_,
        [&blockManager, &database, request, answer] {
            if (database.storageFailure()) return;
            if (auto found = blockManager.findByHash(request->getHash())) {
                *answer = BlockAvailabilityResponse(request->getHash(), (*found)->getHeight(),
                                                    MessageUtil::ofBlock(*blockManager.lastGenesisBlock()));
            } else {
                *answer = BlockAvailabilityResponse::unknown(request->getHash());
            }
        },
        [this, answer](HandlerContext& done) {
            // Empty only when the lookup stopped at the storage check; an unknown hash still fills
            // the slot and is answered.
            if (!*answer) return;
            if ((*answer)->isKnown()) {
                // The stored height is that of the block asked about, stamped with the time the
                // reply is prepared.
                done.channel().attr(PEER_TIP).set(PeerTipHint::PeerTip{(*answer)->getHeight(), clock_.nowMillis()});
            }
            done.channel().write(**answer);
        });
}

}  // namespace velmora
