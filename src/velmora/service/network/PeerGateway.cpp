/*
 * Hands each peer call on to the attached network, or answers as a node without connections when
 * there is none. A forwarding call keeps the shared side of the mutex until the network's own call
 * returns, not just while it reads the pointer. So calls can run side by side, and detach, which
 * needs the exclusive side, cannot return while one still uses the network.
 */
#include "velmora/service/network/PeerGateway.h"

#include <mutex>
#include <stdexcept>

namespace velmora {

void PeerGateway::attach(NetworkApiService& network) {
    WriteLockGuard lock(mutex_);
    // A second attach without a detach in between throws and leaves the first network in place.
    if (network_ != nullptr) throw std::logic_error("a network is attached already");
    network_ = &network;
}

void PeerGateway::detach() noexcept {
    WriteLockGuard lock(mutex_);
    network_ = nullptr;
}

bool PeerGateway::attached() const {
    SharedLockGuard lock(mutex_);
    return network_ != nullptr;
}

void PeerGateway::broadcast(std::shared_ptr<const Message> message) {
    SharedLockGuard lock(mutex_);
    if (network_ != nullptr) network_->broadcast(std::move(message));
}

void PeerGateway::sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) {
    SharedLockGuard lock(mutex_);
    if (network_ != nullptr) network_->sendToAddress(std::move(message), nodeInfo);
}

int32_t PeerGateway::getConnectionSize() const {
    SharedLockGuard lock(mutex_);
    return network_ != nullptr ? network_->getConnectionSize() : 0;
}

int32_t PeerGateway::networkSize() const {
    SharedLockGuard lock(mutex_);
    // One, not zero, because the size counts this node too.
    return network_ != nullptr ? network_->networkSize() : 1;
}

std::optional<int64_t> PeerGateway::bytesReadFrom(const NodeInfo& nodeInfo) const {
    SharedLockGuard lock(mutex_);
    return network_ != nullptr ? network_->bytesReadFrom(nodeInfo) : std::nullopt;
}

}  // namespace velmora
