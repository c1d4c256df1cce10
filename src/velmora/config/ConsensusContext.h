#pragma once

#include "velmora/component/consensus/BlockProductionScheduler.h"
#include "velmora/component/consensus/EquivocationReporter.h"
#include "velmora/component/consensus/LedgerConsensusPorts.h"
#include "velmora/component/consensus/OwnVoteRecord.h"
#include "velmora/component/consensus/PendingBlockHandler.h"

namespace velmora {

class ClockChecker;
class ConsensusGateway;
class LedgerContext;
class NetworkApiService;
class VelmoraSynchronizer;

// The consensus engine: the pending block handler with its signed-vote record, the equivocation reporter and the
// slot loop. Built after the ledger, the network and the synchroniser; the network reaches it through the
// gateway it attaches to at start.
class ConsensusContext {
public:
    struct Inputs {
        LedgerContext& ledger;
        NetworkApiService& network;
        VelmoraSynchronizer& synchronizer;
        const ClockChecker& clockChecker;
        ConsensusGateway& gateway;
    };

    explicit ConsensusContext(const Inputs& inputs);
    ~ConsensusContext();
    ConsensusContext(const ConsensusContext&) = delete;
    ConsensusContext& operator=(const ConsensusContext&) = delete;

    // The network's consensus messages reach the handler from now on, and the slot timer is armed for the next
    // slot boundary.
    void start();
    // The slot timer stops; consensus messages are refused from then on.
    void stopSlotTimer();

private:
    ConsensusGateway& gateway_;

public:
    OwnVoteRecord ownVotes;
    LedgerConsensusPort ledgerPort;
    SynchronizerConsensusPort syncPort;
    EquivocationReporter equivocationReporter;
    PendingBlockHandler pendingBlockHandler;
    BlockProductionScheduler blockProductionScheduler;
};

}  // namespace velmora
