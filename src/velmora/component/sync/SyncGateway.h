#pragma once

#include <shared_mutex>

#include "velmora/component/sync/BlockAvailabilityReceiver.h"
#include "velmora/component/sync/EpochResponseReceiver.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class VelmoraSynchronizer;

// The ledger and the peer-to-peer handlers are built before the synchroniser (which needs both), so they are given
// this gateway: it forwards to the synchroniser while one is attached, and otherwise reads SYNCHRONIZED (the
// synchroniser's own initial status) and drops availability and epoch answers. Safe from any thread; detach waits for
// calls in flight.
class SyncGateway final : public SyncStatusProvider, public BlockAvailabilityReceiver, public EpochResponseReceiver {
public:
    SyncGateway() = default;
    SyncGateway(const SyncGateway&) = delete;
    SyncGateway& operator=(const SyncGateway&) = delete;

    void attach(VelmoraSynchronizer& synchronizer);
    void detach() noexcept;

    SyncStatus getStatus() const override;
    void onBlockAvailabilityResponse(std::shared_ptr<const BlockAvailabilityResponse> response,
                                     std::optional<std::string> peerId) override;
    void onEpochResponse(std::shared_ptr<const EpochResponseMessage> response,
                         std::optional<std::string> peerId) override;

private:
    mutable SharedMutex mutex_;
    VelmoraSynchronizer* synchronizer_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace velmora
