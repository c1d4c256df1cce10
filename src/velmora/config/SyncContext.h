#pragma once

#include "velmora/component/core/DBChecker.h"
#include "velmora/component/sync/EpochCatchUp.h"
#include "velmora/component/sync/RequestRetryScheduler.h"
#include "velmora/component/sync/SyncSession.h"
#include "velmora/component/sync/VelmoraSynchronizer.h"
#include "velmora/repo/TempBlockRepo.h"
#include "velmora/service/TempBlockService.h"

namespace velmora {

class AddressesHolder;
class LedgerContext;
class NetworkApiService;
class NodeProperties;
class SyncGateway;

// Chain synchronisation: the staging store, the catch-up session, the boot check, the retry timer, the
// synchroniser and its catch-up of epoch pages. Built after the ledger and the peer-to-peer network, which reach the
// synchroniser through the sync gateway: attached at construction, detached when the context goes.
class SyncContext {
public:
    struct Inputs {
        const NodeProperties& nodeProperties;
        LedgerContext& ledger;
        const AddressesHolder& addressesHolder;
        NetworkApiService& network;
        SyncGateway& gateway;
    };

    explicit SyncContext(const Inputs& inputs);
    ~SyncContext();
    SyncContext(const SyncContext&) = delete;
    SyncContext& operator=(const SyncContext&) = delete;

private:
    SyncGateway& gateway_;

public:
    TempBlockRepo tempBlockRepo;
    TempBlockService tempBlockService;
    SyncSession syncSession;
    DBChecker dbChecker;
    RequestRetryScheduler requestRetryScheduler;
    VelmoraSynchronizer synchronizer;
    EpochCatchUp catchUp;  // attached to the synchroniser before anything can reach it
};

}  // namespace velmora
