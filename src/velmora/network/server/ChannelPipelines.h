#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class MessageCodec;
class NodeProperties;

// The one process-wide instance of each shared handler, as the runtime makes them.
struct SharedChannelHandlers {
    std::shared_ptr<ChannelHandler> connection;            // 1  ConnectionHandler
    std::shared_ptr<ChannelHandler> heartBeat;             // 5  HeartBeatHandler
    std::shared_ptr<ChannelHandler> greeting;              // 6  server side: GreetingHandler
    std::shared_ptr<ChannelHandler> proof;                 // 7  server side: ProofHandler
    std::shared_ptr<ChannelHandler> greetingResponse;      // 6  client side: GreetingResponseHandler
    std::shared_ptr<ChannelHandler> challenge;             // 7  client side: ChallengeHandler
    std::shared_ptr<ChannelHandler> provenOnly;            // the gate for unproven connections, before 8
    std::shared_ptr<ChannelHandler> newClient;             // 8  NewClientHandler
    std::shared_ptr<ChannelHandler> networkStatus;         // 9  NetworkStatusHandler
    std::shared_ptr<ChannelHandler> epochRequest;          // 10 EpochRequestHandler
    std::shared_ptr<ChannelHandler> syncStatus;            // 13 SyncStatusHandler
    std::shared_ptr<ChannelHandler> transferTx;            // 15 TransferTxHandler
    std::shared_ptr<ChannelHandler> slashingTx;            // 16 SlashingTxHandler
    std::shared_ptr<ChannelHandler> promoterTx;            // 17 PromoterTxHandler
    std::shared_ptr<ChannelHandler> exitPromoterTx;        // 18 ExitPromoterTxHandler
    std::shared_ptr<ChannelHandler> tokenTx;               // 19 TokenTxHandler
    std::shared_ptr<ChannelHandler> errorPolicy;           // the tail: ErrorPolicyHandler
    std::shared_ptr<ChannelHandler> availabilityResponse;  // 12 BlockAvailabilityResponseHandler
    std::shared_ptr<ChannelHandler> availabilityRequest;   // 14 BlockAvailabilityRequestHandler
    std::shared_ptr<ChannelHandler> pendingBlock;          // 20 PendingBlockMessageHandler
    std::shared_ptr<ChannelHandler> blockApproval;         // 21 BlockApprovalHandler
    std::shared_ptr<ChannelHandler> quorumCertificate;     // 22 QuorumCertificateHandler
    std::shared_ptr<ChannelHandler> epochResponse;         // 11 EpochResponseHandler
};

// The handler chains of the two sides: accepted connections (server) and dialled ones (client). Both hold
// the same handlers in the same order except the two handshake positions.
//
//   0 idle-state detector (per connection)     11 epoch responses
//   1 ConnectionHandler                         12 availability responses
//   2 frame decoder (per connection)            13 SyncStatusHandler          (gate)
//   3 length prepender (per connection)         14 availability requests
//   4 MessageCodec (per connection)             15-19 the five transaction handlers
//   5 HeartBeatHandler                          20 pending blocks
//   6 Greeting / GreetingResponse handler       21 votes                      (error policy)
//   7 Proof / Challenge handler                 22 quorum certificates        (error policy)
//   - the proven-only gate
//   8 NewClientHandler
//   9 NetworkStatusHandler (gate)
//  10 EpochRequestHandler
//
// Handlers from position 5 on, in that order. The vote and certificate handlers at 21 and 22 carry the error
// policy themselves; a node without them (any of the three missing) ends with the error policy handler instead.
class ChannelPipelines {
public:
    ChannelPipelines() = delete;

    // std::invalid_argument naming the first handler that is missing.
    static std::vector<std::shared_ptr<ChannelHandler>> serverHandlers(const SharedChannelHandlers& handlers);
    static std::vector<std::shared_ptr<ChannelHandler>> clientHandlers(const SharedChannelHandlers& handlers);

    // Whole pipelines: the idle times are read from the settings at each connection, and `newCodec` gives a
    // new codec (with a new decoder) per connection.
    static PipelineSpec server(const SharedChannelHandlers& handlers, const NodeProperties& properties,
                               std::function<MessageCodec()> newCodec);
    static PipelineSpec client(const SharedChannelHandlers& handlers, const NodeProperties& properties,
                               std::function<MessageCodec()> newCodec);
};

}  // namespace velmora
