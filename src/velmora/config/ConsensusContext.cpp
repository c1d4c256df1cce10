/*
 * Builds the consensus parts in dependency order and ties them to the gateway that brings in the
 * network's messages. The ports wrap the ledger and the synchroniser, the handler works on those
 * ports, and the scheduler is given the handler. start() attaches the handler before the slot
 * timer is armed; shutdown undoes both.
 */
#include "velmora/config/ConsensusContext.h"

#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/ClockChecker.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {

// The vote record lies beside the node's configuration file: a path of data/node.cfg puts it in
// data. The clock checker is captured by reference and asked on each call, so it must outlive the
// scheduler.
ConsensusContext::ConsensusContext(const Inputs& in)
    : gateway_(in.gateway),
      ownVotes(in.ledger.nodeConfigurator->getPath().parent_path() / OwnVoteRecord::FILE_NAME),
      ledgerPort(*in.ledger.clock, *in.ledger.epochService, *in.ledger.blockManager, *in.ledger.mainBlockValidator,
                 *in.ledger.nodeKeyHolder),
      syncPort(in.synchronizer),
      equivocationReporter(*in.ledger.nodeKeyHolder, *in.ledger.cryptoService, *in.ledger.txManager, in.network,
                           *in.ledger.chainSpec, *in.ledger.clock, *in.ledger.evidenceEpochs),
      pendingBlockHandler(ledgerPort, in.network, syncPort, in.ledger.consensus, equivocationReporter, ownVotes),
      blockProductionScheduler(
          ledgerPort, pendingBlockHandler, syncPort, [&checker = in.clockChecker] { return checker.getStatus(); },
          in.ledger.consensus) {}

// Detaches before the members are destroyed, so the gateway is not left with a handler that is
// gone.
ConsensusContext::~ConsensusContext() {
    gateway_.detach();
    blockProductionScheduler.stop();
}

void ConsensusContext::start() {
    gateway_.attach(pendingBlockHandler);
    blockProductionScheduler.init();
}

void ConsensusContext::stopSlotTimer() {
    blockProductionScheduler.stop();
    gateway_.detach();
}

}  // namespace velmora
