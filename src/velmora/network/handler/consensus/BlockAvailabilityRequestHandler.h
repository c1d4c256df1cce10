#pragma once

#include <memory>

#include "velmora/core/sync/PeerTipHint.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/network/transport/ChannelAttribute.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class BlockManager;
class Clock;
class Database;
class LedgerExecutor;

// Answers whether this node holds the asked block: its height and this node's last epoch genesis block, or -1 and
// nothing else. A known hash also notes the asker's tip on the connection. The lookup runs on the ledger executor;
// the answer is written from the connection's strand. Sits behind the sync gate, so only a synchronized node
// answers. While its storage refuses writes the node answers nothing: a block it misses may be one it could not
// store, and "unknown" would tell the asker it is on a dead fork. Logs nothing. One instance serves every
// connection.
class BlockAvailabilityRequestHandler final : public MessageHandler<BlockAvailabilityRequest> {
public:
    static inline const AttributeKey<PeerTipHint::PeerTip> PEER_TIP{PeerTipHint::PEER_TIP_KEY};

    BlockAvailabilityRequestHandler(const BlockManager& blockManager, const Database& database,
                                    LedgerExecutor& executor, const Clock& clock) noexcept
        : blockManager_(blockManager), database_(database), executor_(executor), clock_(clock) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<BlockAvailabilityRequest> message) override;

private:
    const BlockManager& blockManager_;
    const Database& database_;
    LedgerExecutor& executor_;
    const Clock& clock_;
};

}  // namespace velmora
