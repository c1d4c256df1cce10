#pragma once

#include <functional>
#include <string>

namespace velmora {

class BlockManager;
class EpochProducers;
class MeterRegistry;
class NetworkApiService;
class SyncStatusProvider;
class VelmoraTxManager;

// The node's seven gauges. Each reads its source whenever the registry is read; a read that fails gives NaN.
class VelmoraMetrics {
public:
    VelmoraMetrics(MeterRegistry& registry, const BlockManager& blockManager, const NetworkApiService& network,
                   const SyncStatusProvider& syncStatus, const VelmoraTxManager& txManager,
                   const EpochProducers& epochService);
    VelmoraMetrics(const VelmoraMetrics&) = delete;
    VelmoraMetrics& operator=(const VelmoraMetrics&) = delete;

    // Start-up operation: registers the gauges once, in a fixed order.
    void registerGauges();
    // One gauge whose reads call the source and turn any failure into NaN.
    void gauge(const std::string& name, const std::string& description, std::function<double()> source);

private:
    MeterRegistry& registry_;
    const BlockManager& blockManager_;
    const NetworkApiService& network_;
    const SyncStatusProvider& syncStatus_;
    const VelmoraTxManager& txManager_;
    const EpochProducers& epochService_;
};

}  // namespace velmora
