/*
 * Forwards three kinds of decoded consensus message to one shared inbox. Proposals are handed over
 * with ownership, while votes and certificates are only lent for the call. Errors reaching the
 * vote or certificate handler go to the shared error policy, each under its own logger name.
 */
#include "velmora/network/handler/consensus/ConsensusMessageHandlers.h"

#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/network/handler/core/ErrorPolicyHandler.h"
#include "velmora/util/Loggers.h"

namespace velmora {

void PendingBlockMessageHandler::handle(HandlerContext&, std::unique_ptr<PendingBlockMessage> message) {
    // The message becomes shared and read-only, so the inbox can hold it after this call returns.
    inbox_.addBlock(std::shared_ptr<const PendingBlockMessage>(std::move(message)));
}

BlockApprovalHandler::BlockApprovalHandler(ConsensusInbox& inbox)
    : inbox_(inbox), logger_(Loggers::get("BlockApprovalHandler")) {}

void BlockApprovalHandler::handle(HandlerContext&, std::unique_ptr<BlockApprovalMessage> message) {
    // The message is destroyed when this method returns, so the inbox must copy whatever it wants
    // to keep.
    inbox_.handleApproveMessage(*message);
}

void BlockApprovalHandler::errorCaught(HandlerContext& ctx, std::exception_ptr error) {
    ErrorPolicyHandler::apply(ctx, error, *logger_);
}

QuorumCertificateHandler::QuorumCertificateHandler(ConsensusInbox& inbox)
    : inbox_(inbox), logger_(Loggers::get("QuorumCertificateHandler")) {}

void QuorumCertificateHandler::handle(HandlerContext&, std::unique_ptr<QuorumCertificateMessage> message) {
    inbox_.handleCertificate(*message);
}

void QuorumCertificateHandler::errorCaught(HandlerContext& ctx, std::exception_ptr error) {
    // The error is not fired onward, so the policy's decision is final here.
    ErrorPolicyHandler::apply(ctx, error, *logger_);
}

}  // namespace velmora
