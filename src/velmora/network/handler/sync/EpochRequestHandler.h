#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "velmora/core/sync/PeerTipHint.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/network/handler/consensus/BlockAvailabilityRequestHandler.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/network/transport/ChannelAttribute.h"
#include "velmora/network/transport/Pipeline.h"
#include "velmora/util/Mutex.h"

namespace spdlog {
class logger;
}

namespace velmora {

class BlockManager;
class Clock;
class LedgerExecutor;
class NodeKeyHolder;
class NodeProperties;

// Position 10: answers a peer's epoch request with one page of the epoch's main blocks, at most
// MAX_REQUESTS_PER_WINDOW requests per connection in each fixed window of WINDOW_MS. Stands after the
// network-status gate and before the sync-status gate, so a node that is catching up itself still serves.
// The page is read on the ledger executor (after the connection's earlier ledger work) and written back on
// the connection's strand; a failure to build it takes the error path and the request gets no answer. Since
// reading stays free meanwhile, at most MAX_PAGES_IN_FLIGHT pages of one connection wait or are built at once
// (a catching-up peer asks for one at a time); a request beyond that is dropped like one over the limit.
// One instance serves every connection; each connection's window lives from its first request to its close.
class EpochRequestHandler final : public MessageHandler<EpochRequestMessage> {
public:
    static constexpr int32_t MAX_REQUESTS_PER_WINDOW = 200;
    static constexpr int64_t WINDOW_MS = 10000;
    static constexpr int32_t MAX_PAGES_IN_FLIGHT = 2;

    // The connection slot in which the availability request handler notes how far the peer's chain reaches.
    static inline const AttributeKey<PeerTipHint::PeerTip>& PEER_TIP = BlockAvailabilityRequestHandler::PEER_TIP;

    struct Window {
        int64_t start = 0;
        int32_t count = 0;
    };

    EpochRequestHandler(const BlockManager& blockManager, const NodeKeyHolder& keyHolder,
                        const NodeProperties& nodeProperties, const Clock& clock, LedgerExecutor& executor);

    // Counts the request in the connection's window (opening a new one when the last opened more than
    // WINDOW_MS ago) and says whether it stays within the limit.
    bool allowed(Channel::Id connection, int64_t now);
    // The answer to one request, as served to a peer whose tip note gives `floor`.
    EpochResponseMessage answer(const EpochRequestMessage& request, std::optional<int64_t> floor) const;

    // The connection's current window, if it has one.
    std::optional<Window> windowOf(Channel::Id connection) const;
    // The connection's pages queued or being built.
    int32_t pagesInFlight(Channel::Id connection) const;

    void channelInactive(HandlerContext& ctx) override;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<EpochRequestMessage> message) override;

private:
    // Pages of each connection not yet built. Shared with the ledger tasks, which may end after the handler.
    struct InFlight {
        Mutex mutex;
        std::unordered_map<Channel::Id, int32_t> pages GUARDED_BY(mutex);  // no entry for none
    };
    // One more page of the connection, unless it has MAX_PAGES_IN_FLIGHT; the guard counts it off again.
    std::shared_ptr<void> reservePage(Channel::Id connection);

    const BlockManager& blockManager_;
    const NodeKeyHolder& keyHolder_;
    const NodeProperties& nodeProperties_;
    const Clock& clock_;
    LedgerExecutor& executor_;
    std::shared_ptr<spdlog::logger> logger_;
    mutable Mutex windowsMutex_;
    std::unordered_map<Channel::Id, Window> windows_ GUARDED_BY(windowsMutex_);
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
};

}  // namespace velmora
