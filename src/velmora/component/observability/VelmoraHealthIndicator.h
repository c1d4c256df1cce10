#pragma once

#include <functional>

#include "velmora/component/observability/Health.h"
#include "velmora/core/sync/SyncProgress.h"

namespace velmora {

class BlockManager;
class ChainIntegrity;
class Database;
class EpochProducers;
class NetworkApiService;

// The node's own health component, built anew for every request: DOWN with the latched reason while the chain
// is marked corrupt, DOWN with the error when a figure cannot be read or while the storage refuses writes (the
// database's latest storage failure), UP otherwise (being behind changes the
// details, not the status). Safe from any number of threads; keeps no state.
class VelmoraHealthIndicator {
public:
    using ProgressSource = std::function<SyncProgress()>;
    using UpdateSource = std::function<bool()>;

    VelmoraHealthIndicator(const ChainIntegrity& chainIntegrity, const BlockManager& blockManager,
                           ProgressSource progress, const NetworkApiService& network,
                           const EpochProducers& epochService, UpdateSource updateAvailable, const Database& database);

    // Never throws: every failure becomes the DOWN form with the one detail "error".
    Health health() const noexcept;

private:
    Health build() const;

    const ChainIntegrity& chainIntegrity_;
    const BlockManager& blockManager_;
    ProgressSource progress_;
    const NetworkApiService& network_;
    const EpochProducers& epochService_;
    UpdateSource updateAvailable_;
    const Database& database_;
};

}  // namespace velmora
