#pragma once

#include <atomic>
#include <memory>

#include "velmora/exception/SynchronizationException.h"

namespace velmora {

class BlockApprovalMessage;
class PendingBlockMessage;
class QuorumCertificateMessage;

// Where consensus messages from peers are delivered: proposals, votes and quorum certificates.
class ConsensusInbox {
public:
    virtual ~ConsensusInbox() = default;
    virtual void addBlock(const std::shared_ptr<const PendingBlockMessage>& block) = 0;
    virtual void handleApproveMessage(const BlockApprovalMessage& message) = 0;
    virtual void handleCertificate(const QuorumCertificateMessage& message) = 0;

protected:
    ConsensusInbox() = default;
    ConsensusInbox(const ConsensusInbox&) = default;
    ConsensusInbox& operator=(const ConsensusInbox&) = default;
};

// The network's door to the consensus engine, which is built after the network: until the engine is attached
// (and after it is detached) every delivery is refused as the synchronisation guard refuses it, so the
// connection's error policy drops it silently. The attached engine must stay alive until it is detached and no
// delivery runs any more (the connections are closed first).
class ConsensusGateway final : public ConsensusInbox {
public:
    void attach(ConsensusInbox& inbox) noexcept { inbox_.store(&inbox); }
    void detach() noexcept { inbox_.store(nullptr); }

    void addBlock(const std::shared_ptr<const PendingBlockMessage>& block) override { target().addBlock(block); }
    void handleApproveMessage(const BlockApprovalMessage& message) override { target().handleApproveMessage(message); }
    void handleCertificate(const QuorumCertificateMessage& message) override { target().handleCertificate(message); }

private:
    ConsensusInbox& target() const {
        ConsensusInbox* inbox = inbox_.load();
        if (inbox == nullptr) throw SynchronizationException("Application is not synchronized!");
        return *inbox;
    }

    std::atomic<ConsensusInbox*> inbox_{nullptr};
};

}  // namespace velmora
