/*
 * Builds the ordered handler list of a peer connection and wraps it, with the idle settings, the
 * codec factory and the connection handler, into a PipelineSpec for the accepting or the dialling
 * side. Both sides go through one list builder and differ only in the two handshake handlers they
 * pass to it. A null handler raises an exception during the build, so a returned pipeline holds
 * none.
 */
#include "velmora/network/server/ChannelPipelines.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/property/NodeProperties.h"

namespace velmora {

namespace {

using Handler = std::shared_ptr<ChannelHandler>;

// Hands back the caller's own reference, so the argument must outlive its use; the lists below
// copy the pointer at once.
const Handler& required(const Handler& handler, const char* name) {
    if (!handler) throw std::invalid_argument(std::string("The pipeline has no ") + name + " handler");
    return handler;
}

std::vector<Handler> chain(const SharedChannelHandlers& h, const Handler& sixth, const char* sixthName,
                           const Handler& seventh, const char* seventhName) {
    // Braces are evaluated left to right, so this is both the order of the chain and the order in
    // which a missing handler is reported. The fields of SharedChannelHandlers stand in a
    // different order.
    std::vector<Handler> handlers{
        required(h.heartBeat, "heart-beat"),
        required(sixth, sixthName),
        required(seventh, seventhName),
        required(h.provenOnly, "proven-only gate"),
        required(h.newClient, "new-client"),
        required(h.networkStatus, "network-status"),
        required(h.epochRequest, "epoch-request"),
        required(h.epochResponse, "epoch-response"),
        required(h.availabilityResponse, "availability-response"),
        required(h.syncStatus, "sync-status"),
        required(h.availabilityRequest, "availability-request"),
        required(h.transferTx, "transfer"),
        required(h.slashingTx, "slashing"),
        required(h.promoterTx, "promoter"),
        required(h.exitPromoterTx, "exit-promoter"),
        required(h.tokenTx, "token"),
    };
    // The error-policy tail is taken only when all three are null. With one or two set, the first
    // null one throws: pendingBlock alone gives "The pipeline has no block-approval handler".
    if (!h.pendingBlock && !h.blockApproval && !h.quorumCertificate) {
        handlers.push_back(required(h.errorPolicy, "error-policy"));
    } else {
        handlers.push_back(required(h.pendingBlock, "pending-block"));
        handlers.push_back(required(h.blockApproval, "block-approval"));
        handlers.push_back(required(h.quorumCertificate, "quorum-certificate"));
    }
    return handlers;
}

PipelineSpec spec(const SharedChannelHandlers& handlers, std::vector<Handler> chain, const NodeProperties& properties,
                  std::function<MessageCodec()> newCodec) {
    if (!newCodec) throw std::invalid_argument("The pipeline has no codec factory");
    // The idle lambda keeps a reference to the properties, which must therefore outlive the spec
    // and its copies.
    return PipelineSpec{
        [&properties] { return IdleSettings::from(properties); },
        std::move(newCodec),
        required(handlers.connection, "connection"),
        std::move(chain),
    };
}

}  // namespace

std::vector<Handler> ChannelPipelines::serverHandlers(const SharedChannelHandlers& handlers) {
    return chain(handlers, handlers.greeting, "greeting", handlers.proof, "proof");
}

std::vector<Handler> ChannelPipelines::clientHandlers(const SharedChannelHandlers& handlers) {
    return chain(handlers, handlers.greetingResponse, "greeting-response", handlers.challenge, "challenge");
}

PipelineSpec ChannelPipelines::server(const SharedChannelHandlers& handlers, const NodeProperties& properties,
                                      std::function<MessageCodec()> newCodec) {
    // The list is built as an argument, so a gap in it is reported before a missing codec factory.
    return spec(handlers, serverHandlers(handlers), properties, std::move(newCodec));
}

PipelineSpec ChannelPipelines::client(const SharedChannelHandlers& handlers, const NodeProperties& properties,
                                      std::function<MessageCodec()> newCodec) {
    return spec(handlers, clientHandlers(handlers), properties, std::move(newCodec));
}

}  // namespace velmora
