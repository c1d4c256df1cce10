#include "velmora/service/network/PeerGateway.h"

#include <mutex>
#include <stdexcept>

namespace velmora {

void PeerGateway::attach(NetworkApiService& network) {
    std::unique_lock lock(mutex_);
    if (network_ != nullptr) throw std::logic_error("a network is attached already");
    network_ = &network;
}

void PeerGateway::detach() noexcept {
    std::unique_lock lock(mutex_);
    network_ = nullptr;
}

bool PeerGateway::attached() const {
    std::shared_lock lock(mutex_);
    return network_ != nullptr;
}

void PeerGateway::broadcast(std::shared_ptr<const Message> message) {
    std::shared_lock lock(mutex_);
    if (network_ != nullptr) network_->broadcast(std::move(message));
}

void PeerGateway::sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) {
    std::shared_lock lock(mutex_);
    if (network_ != nullptr) network_->sendToAddress(std::move(message), nodeInfo);
}

int32_t PeerGateway::getConnectionSize() const {
    std::shared_lock lock(mutex_);
    return network_ != nullptr ? network_->getConnectionSize() : 0;
}

int32_t PeerGateway::networkSize() const {
    std::shared_lock lock(mutex_);
    return network_ != nullptr ? network_->networkSize() : 1;
}

std::optional<int64_t> PeerGateway::bytesReadFrom(const NodeInfo& nodeInfo) const {
    std::shared_lock lock(mutex_);
    return network_ != nullptr ? network_->bytesReadFrom(nodeInfo) : std::nullopt;
}

}  // namespace velmora
