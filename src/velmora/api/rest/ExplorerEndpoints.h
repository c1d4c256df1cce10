#pragma once

#include "velmora/api/domain/explorer/ExplorerResponse.h"

namespace velmora {

class BlockManager;
class NetworkApiService;
class RestRouter;
class SupplyService;
class VelmoraTxManager;

// "/api/v1/explorer/info": the chain-wide figures explorers show. Nothing is cached: every figure is read
// afresh by its own query, with no common lock or database transaction, so figures of one answer may straddle
// a commit.
class ExplorerEndpoints {
public:
    struct Sources {
        const BlockManager& blockManager;
        const VelmoraTxManager& txManager;
        const NetworkApiService& network;
        const SupplyService& supplyService;
    };

    ExplorerEndpoints() = delete;

    static void addTo(RestRouter& router, const Sources& sources);
    static ExplorerResponse getExplorerInfo(const Sources& sources);
};

}  // namespace velmora
