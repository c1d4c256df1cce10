/*
 * Connects the node's services to the meter registry by registering one small reading function per
 * figure. Nothing is measured at registration; a service is asked when the registry reads its
 * gauge. The functions capture this object and reach the services through its references, so it
 * and they must live as long as the registry may be read.
 */
#include "velmora/component/observability/VelmoraMetrics.h"

#include <limits>
#include <utility>

#include "velmora/component/observability/MeterRegistry.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/entity/block/Block.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

VelmoraMetrics::VelmoraMetrics(MeterRegistry& registry, const BlockManager& blockManager,
                               const NetworkApiService& network, const SyncStatusProvider& syncStatus,
                               const VelmoraTxManager& txManager, const EpochProducers& epochService)
    : registry_(registry),
      blockManager_(blockManager),
      network_(network),
      syncStatus_(syncStatus),
      txManager_(txManager),
      epochService_(epochService) {}

// A second call on the same registry throws std::invalid_argument at the first gauge, whose name
// is then taken. The order here is also the order of the scrape.
void VelmoraMetrics::registerGauges() {
    gauge("velmora.block.height", "Height of the current chain tip",
          [this] { return static_cast<double>(blockManager_.lastBlock()->getHeight()); });
    gauge("velmora.peers.connected", "Number of connected peers",
          [this] { return static_cast<double>(network_.getConnectionSize()); });
    // Any status other than SYNCHRONIZED counts as 0.
    gauge("velmora.sync.synchronized", "1 if the node is synchronized with the network, else 0",
          [this] { return syncStatus_.getStatus() == SyncStatus::SYNCHRONIZED ? 1.0 : 0.0; });
    gauge("velmora.mempool.size", "Unconfirmed transactions waiting in the mempool",
          [this] { return static_cast<double>(txManager_.mempoolSize()); });
    // Exported as "velmora_transactions", so a meter named "velmora.transactions" would be refused
    // as a duplicate.
    gauge("velmora.transactions.total", "Total confirmed transactions on this node",
          [this] { return static_cast<double>(txManager_.count()); });
    gauge("velmora.producers.active", "Active producer set size this epoch",
          [this] { return static_cast<double>(epochService_.promotersPublicKeys().size()); });
    gauge("velmora.throughput.tps", "Recent transaction throughput (per second)",
          [this] { return txManager_.producingPerSecond().doubleValue(); });
}

void VelmoraMetrics::gauge(const std::string& name, const std::string& description, std::function<double()> source) {
    // The wrapper owns the source and is never empty itself. An empty source therefore passes the
    // registry's check, and each read of it gives NaN, because calling it throws.
    registry_.gauge(name, description, [source = std::move(source)]() noexcept {
        try {
            return source();
        } catch (...) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    });
}

}  // namespace velmora
