/*
 * Serves one GET route that gathers chain, network and supply figures into a single answer. Each
 * request calls the block, transaction, network and supply services in turn, fills a response
 * object and renders it as JSON. An exception from any of these calls abandons the whole answer,
 * as no partial result is returned.
 */
#include "velmora/api/rest/ExplorerEndpoints.h"

#include <utility>

#include "velmora/api/rest/RestRouter.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Constants.h"

namespace velmora {

ExplorerResponse ExplorerEndpoints::getExplorerInfo(const Sources& s) {
    ExplorerResponse r;
    r.blocksCount = s.blockManager.count();
    r.blockProductionTime = s.blockManager.avgProductionTime();
    r.transactionsCount = s.txManager.count();
    r.transactionsPerSecond = s.txManager.producingPerSecond();
    r.nodesCount = s.network.networkSize();
    // The three epoch figures come from one read of the last epoch genesis block, so they always describe the
    // same epoch; its producers are counted, not loaded.
    const auto epoch = s.blockManager.lastEpochFigures();
    r.currentEpochNumber = epoch.epochIndex;
    r.currentEpochDate = epoch.timestamp;
    r.validatorsCount = static_cast<int32_t>(epoch.promoters);
    r.circulatingSupply = s.supplyService.circulating();
    // The only figure that asks none of the services.
    r.maxSupply = Constants::getMAX_SUPPLY();
    return r;
}

void ExplorerEndpoints::addTo(RestRouter& router, const Sources& sources) {
    router.addTag({"Explorer Information", "Endpoints for retrieving explorer information"});
    // Capturing sources by value copies a struct of references, so the handler does not depend on
    // the caller's struct, but the four services must outlive the route.
    RestEndpoint e =
        RestEndpoint::of("GET", "/api/v1/explorer/info", "Explorer Information", "Retrieve explorer information",
                         [sources](const RestCall&) { return RestResult::ok(getExplorerInfo(sources).toJson()); });
    e.description = "Get details about the blockchain explorer";
    e.answers = {{200, "Explorer information", "ExplorerResponse"}};
    router.add(std::move(e));
}

}  // namespace velmora
