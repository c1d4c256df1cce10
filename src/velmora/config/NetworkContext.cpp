/*
 * Wires the peer-to-peer side of the node together and runs its start and its two-stage stop. One
 * set of handlers serves both the inbound and the outbound pipeline, and those that need the
 * ledger for longer work pass it to a shared executor instead of holding up an event loop.
 * Outgoing calls from the ledger arrive through the gateway, which is attached only between start
 * and closeConnections. The ledger, scheduler and gateway are borrowed and must outlive this
 * object.
 */
#include "velmora/config/NetworkContext.h"

#include <utility>

#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/event/EventBus.h"
#include "velmora/network/handler/consensus/BlockAvailabilityRequestHandler.h"
#include "velmora/network/handler/consensus/BlockAvailabilityResponseHandler.h"
#include "velmora/network/handler/consensus/ConsensusMessageHandlers.h"
#include "velmora/network/handler/core/ConnectionHandler.h"
#include "velmora/network/handler/core/ErrorPolicyHandler.h"
#include "velmora/network/handler/core/HeartBeatHandler.h"
#include "velmora/network/handler/core/NetworkStatusHandler.h"
#include "velmora/network/handler/core/SyncStatusHandler.h"
#include "velmora/network/handler/network/NewClientHandler.h"
#include "velmora/network/handler/network/ProvenConnectionGate.h"
#include "velmora/network/handler/network/TxGossipHandlers.h"
#include "velmora/network/handler/network/client/ChallengeHandler.h"
#include "velmora/network/handler/network/client/GreetingResponseHandler.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/handler/network/codec/MessageDecoder.h"
#include "velmora/network/handler/network/codec/MessageEncoder.h"
#include "velmora/network/handler/network/server/GreetingHandler.h"
#include "velmora/network/handler/network/server/InboundHandshakeCap.h"
#include "velmora/network/handler/network/server/ProofHandler.h"
#include "velmora/network/handler/sync/EpochRequestHandler.h"
#include "velmora/network/handler/sync/EpochResponseHandler.h"
#include "velmora/network/server/ServerReadyEvent.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/PeerGateway.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Clock.h"

namespace velmora {

namespace {

// Ledger calls of the gossip handlers: a few threads, a bounded queue.
constexpr std::size_t kLedgerThreads = 4;
constexpr std::size_t kLedgerQueue = 4096;

}  // namespace

// Members are initialised in the header's declaration order, and each may use only those declared
// before it. That leaves a cycle: the dialler needs the client pipeline, whose handlers need
// channelsHolder, which needs connectionService, which needs the dialler. The lambda given to
// connectionService breaks it by reading dialler_ at the time of the call. The codec lambdas
// likewise call newCodec later, and encoder is declared ahead of both pipelines so that it exists
// by then. These lambdas hold this, so the object must stay at one address.
NetworkContext::NetworkContext(const Inputs& in)
    : nodeProperties_(in.nodeProperties),
      ledger_(in.ledger),
      scheduler_(in.scheduler),
      gateway_(in.gateway),
      ledgerExecutor(kLedgerThreads, kLedgerQueue),
      addressesHolder(*in.ledger.nodeKeyHolder, in.nodeProperties, *in.ledger.clock),
      connectionService([this] { return dialler_; },
                        [this](const NetworkAddress& address) { addressesHolder.removeNodeInfo(address); }),
      channelsHolder(in.nodeProperties, addressesHolder, *in.ledger.nodeKeyHolder, connectionService,
                     *in.ledger.chainSpecHolder),
      peerNetwork(channelsHolder, connectionService, addressesHolder),
      handshakeCap(InboundHandshakeCap::Limits::defaults(in.nodeProperties)),
      handlers{
          std::make_shared<ConnectionHandler>(channelsHolder),
          std::make_shared<HeartBeatHandler>(channelsHolder),
          std::make_shared<GreetingHandler>(*in.ledger.nodeKeyHolder, addressesHolder, in.nodeProperties,
                                            *in.ledger.chainSpecHolder, handshakeCap),
          std::make_shared<ProofHandler>(*in.ledger.nodeKeyHolder, channelsHolder, addressesHolder, in.nodeProperties,
                                         *in.ledger.chainSpecHolder, handshakeCap),
          std::make_shared<GreetingResponseHandler>(*in.ledger.nodeConfigurator, channelsHolder, addressesHolder,
                                                    in.nodeProperties),
          std::make_shared<ChallengeHandler>(*in.ledger.nodeKeyHolder, addressesHolder, *in.ledger.chainSpecHolder),
          std::make_shared<ProvenConnectionGate>(),
          std::make_shared<NewClientHandler>(addressesHolder, channelsHolder, *in.ledger.nodeKeyHolder,
                                             *in.ledger.clock),
          std::make_shared<NetworkStatusHandler>(channelsHolder, in.nodeProperties),
          std::make_shared<EpochRequestHandler>(*in.ledger.blockManager, *in.ledger.nodeKeyHolder, in.nodeProperties,
                                                *in.ledger.clock, ledgerExecutor),
          std::make_shared<SyncStatusHandler>(in.syncStatus),
          std::make_shared<TransferTxHandler>(*in.ledger.txManager, ledgerExecutor),
          std::make_shared<SlashingTxHandler>(*in.ledger.txManager, ledgerExecutor),
          std::make_shared<PromoterTxHandler>(*in.ledger.txManager, ledgerExecutor),
          std::make_shared<ExitPromoterTxHandler>(*in.ledger.txManager, ledgerExecutor),
          std::make_shared<TokenTxHandler>(*in.ledger.txManager, ledgerExecutor),
          std::make_shared<ErrorPolicyHandler>(),
          std::make_shared<BlockAvailabilityResponseHandler>(in.availability),
          std::make_shared<BlockAvailabilityRequestHandler>(*in.ledger.blockManager, in.ledger.database, ledgerExecutor,
                                                            *in.ledger.clock),
          std::make_shared<PendingBlockMessageHandler>(in.consensus),
          std::make_shared<BlockApprovalHandler>(in.consensus),
          std::make_shared<QuorumCertificateHandler>(in.consensus),
          std::make_shared<EpochResponseHandler>(in.epochAnswers)},
      encoder(std::make_shared<const MessageEncoder>(in.nodeProperties, *in.ledger.clock)),
      serverPipeline(std::make_shared<const PipelineFactory>(
          ChannelPipelines::server(handlers, in.nodeProperties, [this] { return newCodec(); }))),
      clientPipeline(std::make_shared<const PipelineFactory>(
          ChannelPipelines::client(handlers, in.nodeProperties, [this] { return newCodec(); }))),
      nodeServer(runtime, serverPipeline, in.nodeProperties, *in.ledger.eventBus) {
    // Until this assignment dialler_ is null, so nothing may dial during the construction above.
    dialler_ = std::make_shared<P2pDialler>(runtime, clientPipeline, in.nodeProperties.getKeepAlive());
    // Must be in place before start(), where the server announces itself ready. The handler uses
    // this object, so the event must not be published after its destruction.
    in.ledger.eventBus->subscribe<ServerReadyEvent>(
        [this](const ServerReadyEvent&) { channelsHolder.onServerReady(); });
}

// Repeats both stop stages, which must therefore tolerate a second call and a call without
// start(): NodeRuntime has usually run them already, but skips them when start() threw. Doing it
// here ends the threads' work while the handlers and holders still exist.
NetworkContext::~NetworkContext() {
    closeConnections();
    stopConnectionLoop();
}

// Each call makes a new decoder, while the encoder is only shared by pointer.
MessageCodec NetworkContext::newCodec() const {
    return MessageCodec(MessageDecoder(nodeProperties_, *ledger_.clock), encoder);
}

// NodeRuntime calls this after the boot check, so peers are let in last. Opening the server comes
// at the end because messages can arrive from then on. Nothing here cancels the penalty job;
// NodeRuntime stops the scheduler in an earlier shutdown step.
void NetworkContext::start() {
    gateway_.attach(peerNetwork);
    addressesHolder.schedulePenaltyReset(scheduler_);
    nodeServer.onServerReady();
}

// The order follows the flow of work: the ledger loses its way to the peers, then the listener
// stops, then the event loops that feed the executor, and last the executor itself. Shutting the
// executor down earlier would leave running handlers with nowhere to submit their ledger calls.
void NetworkContext::closeConnections() {
    gateway_.detach();
    nodeServer.stop();
    runtime.shutdown();
    ledgerExecutor.shutdown();
}

// Kept apart from closeConnections because NodeRuntime stops the slot timer and the synchroniser
// and writes the clean-shutdown marker between the two.
void NetworkContext::stopConnectionLoop() { channelsHolder.shutdown(); }

}  // namespace velmora
