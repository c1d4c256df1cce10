/*
 * Wires the chain synchronisation objects together, each one taking references to those built
 * before it. The synchroniser and the catch-up need each other, so the constructor body closes
 * that loop before the gateway learns of the synchroniser. Teardown starts at the gateway and
 * shuts both active parts down while the members still exist.
 */
#include "velmora/config/SyncContext.h"

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/sync/SyncGateway.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {

SyncContext::SyncContext(const Inputs& in)
    : gateway_(in.gateway),
      tempBlockRepo(in.ledger.database),
      tempBlockService(tempBlockRepo),
      syncSession(tempBlockService, *in.ledger.mainBlockValidator, *in.ledger.blockManager),
      dbChecker(*in.ledger.blockManager, *in.ledger.mainBlockValidator, *in.ledger.chainIntegrity,
                in.nodeProperties.getConfigPath()),
      requestRetryScheduler(in.nodeProperties),
      synchronizer(VelmoraSynchronizer::Collaborators{
          in.ledger.consensus, in.addressesHolder, *in.ledger.blockManager, *in.ledger.txManager, in.network,
          *in.ledger.epochService, requestRetryScheduler, dbChecker, *in.ledger.nodeConfigurator, syncSession,
          *in.ledger.chainIntegrity, tempBlockService, in.nodeProperties, *in.ledger.clock, nullptr}),
      catchUp(EpochCatchUp::Collaborators{synchronizer, *in.ledger.blockManager, *in.ledger.epochService, in.network,
                                          syncSession, *in.ledger.chainIntegrity, in.ledger.consensus,
                                          *in.ledger.nodeConfigurator}) {
    // Must precede the gateway's attach, after which calls may arrive from outside.
    synchronizer.attachCatchUp(catchUp);
    gateway_.attach(synchronizer);
}

SyncContext::~SyncContext() {
    // Detached first, so that the gateway no longer leads to a synchroniser that is shutting down.
    // Members are destroyed in reverse order, catchUp before the synchroniser it was attached to,
    // hence the explicit shutdowns here.
    gateway_.detach();
    synchronizer.shutdown();
    requestRetryScheduler.shutdown();
}

}  // namespace velmora
