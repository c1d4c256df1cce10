#pragma once

#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/SupplyService.h"

namespace velmora {
class LedgerContext;
class NetworkApiService;
class SyncStatusProvider;
}  // namespace velmora

namespace velmora::test {

// The node's JSON-RPC method table and its REST routes that read the ledger, over a test ledger and without
// the HTTP server; the shipped settings. `now` stamps the REST envelopes.
struct ApiTables {
    ApiTables(LedgerContext& ledger, NetworkApiService& network, const SyncStatusProvider& syncStatus,
              RestRouter::Now now);

    Settings settings;
    NodeProperties nodeProperties;
    SupplyService supply;
    VelmoraRpcService rpc;
    RestRouter router;
};

}  // namespace velmora::test
