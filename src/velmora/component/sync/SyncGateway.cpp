/*
 * Passes status queries and peer answers on to the synchroniser under a shared lock, so they can
 * run side by side, while attaching and detaching take the lock exclusively. The pointer is not
 * owned, so whoever attaches a synchroniser has to detach it before destroying it.
 */
#include "velmora/component/sync/SyncGateway.h"

#include <mutex>

#include "velmora/component/sync/VelmoraSynchronizer.h"

namespace velmora {

void SyncGateway::attach(VelmoraSynchronizer& synchronizer) {
    WriteLockGuard lock(mutex_);
    synchronizer_ = &synchronizer;
}

void SyncGateway::detach() noexcept {
    WriteLockGuard lock(mutex_);
    synchronizer_ = nullptr;
}

SyncStatus SyncGateway::getStatus() const {
    SharedLockGuard lock(mutex_);
    return synchronizer_ ? synchronizer_->getStatus() : SyncStatus::SYNCHRONIZED;
}

void SyncGateway::onBlockAvailabilityResponse(std::shared_ptr<const BlockAvailabilityResponse> response,
                                              std::optional<std::string> peerId) {
    SharedLockGuard lock(mutex_);
    // The lock is held through the forwarded call, so the synchroniser cannot be detached halfway.
    if (synchronizer_) synchronizer_->onBlockAvailabilityResponse(std::move(response), std::move(peerId));
}

void SyncGateway::onEpochResponse(std::shared_ptr<const EpochResponseMessage> response,
                                  std::optional<std::string> peerId) {
    SharedLockGuard lock(mutex_);
    if (synchronizer_) synchronizer_->onEpochResponse(std::move(response), std::move(peerId));
}

}  // namespace velmora
