#pragma once

#include <memory>

#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/network/transport/Pipeline.h"

namespace spdlog {
class logger;
}

namespace velmora {

class ConsensusInbox;

// The last three handlers of both pipelines: proposals, votes and quorum certificates go to the consensus
// engine as decoded. The vote and certificate handlers end the error path of the message stage with the
// connection error policy; no state per connection, so one instance serves every connection.
class PendingBlockMessageHandler final : public MessageHandler<PendingBlockMessage> {
public:
    explicit PendingBlockMessageHandler(ConsensusInbox& inbox) noexcept : inbox_(inbox) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<PendingBlockMessage> message) override;

private:
    ConsensusInbox& inbox_;
};

class BlockApprovalHandler final : public MessageHandler<BlockApprovalMessage> {
public:
    explicit BlockApprovalHandler(ConsensusInbox& inbox);
    void errorCaught(HandlerContext& ctx, std::exception_ptr error) override;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<BlockApprovalMessage> message) override;

private:
    ConsensusInbox& inbox_;
    std::shared_ptr<spdlog::logger> logger_;
};

class QuorumCertificateHandler final : public MessageHandler<QuorumCertificateMessage> {
public:
    explicit QuorumCertificateHandler(ConsensusInbox& inbox);
    void errorCaught(HandlerContext& ctx, std::exception_ptr error) override;

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<QuorumCertificateMessage> message) override;

private:
    ConsensusInbox& inbox_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
