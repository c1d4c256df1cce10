/*
 * Serves pages of an epoch's main blocks to peers that are catching up. A request passes two
 * checks on the connection's side, the rate window and the number of pages in flight, before
 * answer() runs on the ledger executor and its result is written back through the channel. Windows
 * and page counts have separate mutexes, because pages are counted off from ledger tasks. A window
 * goes when its connection closes, while a page count drains as its guards are released.
 */
#include "velmora/network/handler/sync/EpochRequestHandler.h"

#include <spdlog/spdlog.h>

#include <limits>
#include <utility>
#include <vector>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

EpochRequestHandler::EpochRequestHandler(const BlockManager& blockManager, const NodeKeyHolder& keyHolder,
                                         const NodeProperties& nodeProperties, const Clock& clock,
                                         LedgerExecutor& executor)
    : blockManager_(blockManager),
      keyHolder_(keyHolder),
      nodeProperties_(nodeProperties),
      clock_(clock),
      executor_(executor),
      logger_(Loggers::get("EpochRequestHandler")) {}

// The window is fixed, not sliding: one opened at time 0 still covers a request at 10000, and a
// request at 10001 opens the next. Refusals do not move its start, so a peer that keeps asking is
// served again once the window has passed.
bool EpochRequestHandler::allowed(Channel::Id connection, int64_t now) {
    LockGuard lock(windowsMutex_);
    auto [it, fresh] = windows_.try_emplace(connection, Window{now, 0});
    Window& window = it->second;
    if (!fresh && now - window.start > WINDOW_MS) window = Window{now, 0};
    // Refused requests count too; the count stops at its maximum rather than overflow.
    if (window.count < std::numeric_limits<int32_t>::max()) ++window.count;
    // The count already includes this request, so the 200th is allowed and the 201st is not.
    return window.count <= MAX_REQUESTS_PER_WINDOW;
}

// The window returned may have run out already, since an old one is replaced only when the
// connection's next request arrives.
std::optional<EpochRequestHandler::Window> EpochRequestHandler::windowOf(Channel::Id connection) const {
    LockGuard lock(windowsMutex_);
    auto it = windows_.find(connection);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

int32_t EpochRequestHandler::pagesInFlight(Channel::Id connection) const {
    LockGuard lock(inFlight_->mutex);
    auto it = inFlight_->pages.find(connection);
    return it == inFlight_->pages.end() ? 0 : it->second;
}

// Returns null at the limit: with two pages in flight, a third request gets no guard. The caller
// holds the place for as long as it keeps a copy of the guard.
std::shared_ptr<void> EpochRequestHandler::reservePage(Channel::Id connection) {
    {
        LockGuard lock(inFlight_->mutex);
        int32_t& pages = inFlight_->pages[connection];
        if (pages >= MAX_PAGES_IN_FLIGHT) return nullptr;
        // The lock ends with this block, before the guard is built. Should allocating the guard
        // fail, shared_ptr runs the deleter at once, and that takes the same mutex.
        ++pages;
    }
    // Counted off when the last copy of the ledger task goes: after it ran, or when the executor refused it.
    // Points at the shared state only to be non-null; the deleter frees nothing.
    return std::shared_ptr<void>(inFlight_.get(), [state = inFlight_, connection](void*) {
        LockGuard lock(state->mutex);
        auto it = state->pages.find(connection);
        if (it != state->pages.end() && --it->second <= 0) state->pages.erase(it);
    });
}

// Runs on the ledger executor when called from handle(). An epoch whose genesis block is not found
// gets a negative answer with no blocks, so the peer still hears back.
EpochResponseMessage EpochRequestHandler::answer(const EpochRequestMessage& request,
                                                 std::optional<int64_t> floor) const {
    const std::string& key = keyHolder_.getPublicKeyAsHexString();
    auto genesis = blockManager_.findGenesisBlockByEpochIndex(request.getEpochIndex());
    if (!genesis) return EpochResponseMessage(key, false, std::nullopt, {});
    auto page = blockManager_.mainBlocksPage(request.getEpochIndex(), request.getSyncMode(), request.getBeforeHeight(),
                                             nodeProperties_.getSyncBatchSize(), floor);
    // The genesis block goes along when the page reaches down to the epoch's start, so that the asking node
    // can step down to the epoch before.
    const bool withGenesis = page.blocks.empty() || page.blocks.front()->getHeight() == genesis->getHeight() + 1;
    std::vector<MainBlockMessage> blocks;
    blocks.reserve(page.blocks.size());
    for (const auto& block : page.blocks) blocks.push_back(MessageUtil::ofBlock(*block));
    std::optional<GenesisBlockMessage> genesisMessage;
    // With the genesis block at height 100, a page starting at 101 carries it and one starting at
    // 151 does not. An empty page carries it as well.
    if (withGenesis) genesisMessage = MessageUtil::ofBlock(*genesis);
    return EpochResponseMessage(key, true, std::move(genesisMessage), std::move(blocks));
}

void EpochRequestHandler::handle(HandlerContext& ctx, std::unique_ptr<EpochRequestMessage> message) {
    Channel& channel = ctx.channel();
    const int64_t now = clock_.nowMillis();
    std::shared_ptr<void> page;
    // The order matters: a request over the rate limit never reserves a page, while one refused
    // for pages in flight has already been counted in the window.
    if (!allowed(channel.id(), now) || !(page = reservePage(channel.id()))) {
        logger_->warn("Epoch request rate limit exceeded by {}; dropping", channel.remoteAddress());
        return;
    }
    // The peer's tip is read here and passed on as a plain value, so the ledger task does not
    // touch the channel.
    const std::optional<int64_t> floor = PeerTipHint::floorFor(channel.attr(PEER_TIP).get(), now);
    // Carries the result between the two callbacks: the ledger task fills it, and the completion
    // writes it out.
    auto response = std::make_shared<EpochResponseMessage>();
    // Shared ownership lets the task be copied, which capturing a unique_ptr would rule out.
    std::shared_ptr<const EpochRequestMessage> request = std::move(message);
    ctx.offload(
        executor_,
        [this, request, floor, response, page = std::move(page)]() mutable {
            *response = answer(*request, floor);
            // Frees the page's place as soon as the answer is built, without waiting for the task
            // object to be destroyed or the response to be written. If answer() throws, the guard
            // goes with the task instead.
            page.reset();
        },
        [response](HandlerContext& done) { done.channel().write(*response); });
}

void EpochRequestHandler::channelInactive(HandlerContext& ctx) {
    {
        // Page counts are left alone here, because ledger tasks of this connection may still be
        // queued and count themselves off.
        LockGuard lock(windowsMutex_);
        windows_.erase(ctx.channel().id());
    }
    ctx.fireChannelInactive();
}

}  // namespace velmora
