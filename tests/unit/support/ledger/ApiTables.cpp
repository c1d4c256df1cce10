/*
 * Assembles the RPC collaborators and the REST routes over a ledger and network service supplied
 * by the caller.
 */
#include "support/ledger/ApiTables.h"

#include <utility>

#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/config/ApiContext.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/service/state/StateManager.h"

namespace velmora::test {

// Members are initialised in the order the class declares them: settings must precede
// nodeProperties and supply, and those two must precede rpc.
ApiTables::ApiTables(LedgerContext& ledger, NetworkApiService& network, const SyncStatusProvider& syncStatus,
                     RestRouter::Now now)
    : settings(Settings::load({}, {})),
      nodeProperties(NodeProperties::fromSettings(settings)),
      supply(*ledger.genesisHolder, *ledger.stateManager, settings),
      rpc(ApiContext::rpcCollaborators(ledger, network, nodeProperties, syncStatus, supply)),
      router(std::move(now)) {
    ApiContext::addLedgerRoutes(router, ledger, network, supply);
}

}  // namespace velmora::test
