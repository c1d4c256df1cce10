#pragma once

#include <memory>
#include <vector>

#include "velmora/component/network/AddressesHolder.h"
#include "velmora/core/LifecycleStep.h"
#include "velmora/network/handler/network/server/InboundHandshakeCap.h"
#include "velmora/network/server/ChannelPipelines.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/server/ConnectionService.h"
#include "velmora/network/server/NodeServer.h"
#include "velmora/network/server/PeerNetwork.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/network/transport/P2pRuntime.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class BlockAvailabilityReceiver;
class ConsensusInbox;
class EpochResponseReceiver;
class LedgerContext;
class MessageCodec;
class MessageEncoder;
class NodeProperties;
class PeerGateway;
class SyncStatusProvider;
class TaskScheduler;

// The node's peer-to-peer network: the event loops, the address book, the connection registry with its connection
// loop, the facade the ledger reaches the peers through, the shared handlers of the two pipelines and the
// listener. Built after the ledger (the handshake signs with its node key and checks its chain spec, gossip admits
// into its pools); the ledger reaches it through the gateway it attaches to at start.
class NetworkContext {
public:
    struct Inputs {
        NodeProperties& nodeProperties;  // the greeting handler records the node's own address in it
        LedgerContext& ledger;
        const SyncStatusProvider& syncStatus;
        BlockAvailabilityReceiver& availability;  // where availability answers go
        EpochResponseReceiver& epochAnswers;      // where epoch page answers go
        TaskScheduler& scheduler;
        PeerGateway& gateway;
        ConsensusInbox& consensus;  // where proposals, votes and certificates go
    };

    explicit NetworkContext(const Inputs& inputs);
    ~NetworkContext();
    NetworkContext(const NetworkContext&) = delete;
    NetworkContext& operator=(const NetworkContext&) = delete;

    // The peer-to-peer server binds node.port and announces itself ready; the connection loop starts dialling.
    // The gateway forwards to the facade from then on and the peer penalties are reset on the scheduler.
    void start();
    // The listener closes and the event loops shut down, closing every connection; the gateway detaches.
    void closeConnections();
    // The connection loop stops.
    void stopConnectionLoop();

private:
    MessageCodec newCodec() const;

    const NodeProperties& nodeProperties_;
    LedgerContext& ledger_;
    TaskScheduler& scheduler_;
    PeerGateway& gateway_;

public:
    P2pRuntime runtime;
    LedgerExecutor ledgerExecutor;
    AddressesHolder addressesHolder;

private:
    std::shared_ptr<Dialler> dialler_;  // set once the client pipeline exists; read at each dial

public:
    ConnectionService connectionService;
    ChannelsHolder channelsHolder;
    PeerNetwork peerNetwork;
    InboundHandshakeCap handshakeCap;
    SharedChannelHandlers handlers;
    std::shared_ptr<const MessageEncoder> encoder;  // shared by every connection's codec
    std::shared_ptr<const PipelineFactory> serverPipeline;
    std::shared_ptr<const PipelineFactory> clientPipeline;
    NodeServer nodeServer;
};

}  // namespace velmora
