/*
 * Passes messages to the connection registry and, when a peer has no connection there, dials it. A
 * message for a dialled peer is not written by the dial's callback: it is parked on the new
 * channel as an attribute and the registry's greeting is started. The callback can outlive this
 * object, so it reaches the registry through the shared Lifeline alone.
 */
#include "velmora/network/server/PeerNetwork.h"

#include <mutex>
#include <utility>

#include "velmora/component/network/AddressesHolder.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/server/ConnectionService.h"

namespace velmora {

PeerNetwork::PeerNetwork(ChannelsHolder& channelsHolder, ConnectionService& connectionService,
                         const AddressesHolder& addressesHolder)
    : channelsHolder_(channelsHolder),
      connectionService_(connectionService),
      addressesHolder_(addressesHolder),
      lifeline_(std::make_shared<Lifeline>()) {
    lifeline_->channels = &channelsHolder_;
}

PeerNetwork::~PeerNetwork() {
    // The exclusive lock waits for callbacks that are greeting now; later ones find null and give
    // up.
    WriteLockGuard lock(lifeline_->mutex);
    lifeline_->channels = nullptr;
}

void PeerNetwork::broadcast(std::shared_ptr<const Message> message) { channelsHolder_.broadcast(message); }

void PeerNetwork::sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) {
    if (channelsHolder_.send(message, nodeInfo)) return;
    // Held weakly, so a pending dial neither keeps the guard alive nor touches a destroyed facade.
    std::weak_ptr<Lifeline> weak = lifeline_;
    connectionService_.connect(nodeInfo.getAddress(),
                               [weak, message = std::move(message), nodeInfo](std::shared_ptr<Channel> channel) {
                                   const auto lifeline = weak.lock();
                                   if (!lifeline || !channel) return;
                                   // Kept through greet, so the destructor cannot finish while the
                                   // registry is in use; shared, so several dials may greet at
                                   // once.
                                   SharedLockGuard lock(lifeline->mutex);
                                   if (!lifeline->channels) return;
                                   // Set before the greeting, so the handshake's answer always finds it.
                                   channel->attr(ChannelsHolder::AD_HOC_KEY).set(AdHocRequest{nodeInfo, message});
                                   lifeline->channels->greet(channel);
                               });
}

int32_t PeerNetwork::getConnectionSize() const { return channelsHolder_.size(); }

// One more than the known addresses: an empty holder gives 1, three addresses give 4.
int32_t PeerNetwork::networkSize() const { return static_cast<int32_t>(addressesHolder_.size()) + 1; }

std::optional<int64_t> PeerNetwork::bytesReadFrom(const NodeInfo& nodeInfo) const {
    return channelsHolder_.bytesReadFrom(nodeInfo);
}

}  // namespace velmora
