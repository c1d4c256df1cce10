#include "velmora/network/handler/network/NewClientHandler.h"

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/util/Clock.h"

namespace velmora {

RelayMemory::RelayMemory(std::size_t capacity, int64_t windowMillis)
    : capacity_(capacity), windowMillis_(windowMillis) {}

void RelayMemory::forgetOldest() {
    const auto& [nodeInfo, at] = order_.front();
    // A NodeInfo relayed again has a newer record behind; only its own record may remove it.
    auto it = lastRelayed_.find(nodeInfo);
    if (it != lastRelayed_.end() && it->second == at) lastRelayed_.erase(it);
    order_.pop_front();
}

bool RelayMemory::firstInWindow(const NodeInfo& nodeInfo, int64_t nowMillis) {
    LockGuard lock(mutex_);
    // Records are in arrival order; a clock set back only makes entries look younger than they are.
    while (!order_.empty() && nowMillis - order_.front().second >= windowMillis_) forgetOldest();
    auto it = lastRelayed_.find(nodeInfo);
    if (it != lastRelayed_.end() && nowMillis - it->second < windowMillis_) return false;
    lastRelayed_[nodeInfo] = nowMillis;
    order_.emplace_back(nodeInfo, nowMillis);
    while (order_.size() > capacity_) forgetOldest();
    return true;
}

std::size_t RelayMemory::size() const {
    LockGuard lock(mutex_);
    return lastRelayed_.size();
}

void NewClientHandler::handle(HandlerContext&, std::unique_ptr<NewClient> message) {
    const NodeInfo& nodeInfo = message->getNodeInfo();
    if (nodeInfo.getUid() == nodeKeyHolder_.getPublicKeyAsHexString() || addressesHolder_.hasNodeInfo(nodeInfo)) return;
    addressesHolder_.addNodeInfo(nodeInfo);
    // Relayed whether or not the book had room for it; the memory, not the book, ends the circling.
    if (relayed_.firstInWindow(nodeInfo, clock_.nowMillis())) {
        channelsHolder_.broadcast(std::shared_ptr<const Message>(std::move(message)));
    }
    channelsHolder_.findNewPeer();
}

}  // namespace velmora
