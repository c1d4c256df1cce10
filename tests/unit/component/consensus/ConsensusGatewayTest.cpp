/*
 * Checks that a ConsensusGateway forwards three kinds of consensus message to the attached inbox
 * and throws SynchronizationException while none is attached. The same three deliveries are made
 * before attach(), while attached and after detach(), and the refusals are compared with the calls
 * that reached the engine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"

namespace velmora {
namespace {

class CountingInbox final : public ConsensusInbox {
public:
    int calls = 0;
    void addBlock(const std::shared_ptr<const PendingBlockMessage>&) override { ++calls; }
    void handleApproveMessage(const BlockApprovalMessage&) override { ++calls; }
    void handleCertificate(const QuorumCertificateMessage&) override { ++calls; }
};

// Deliveries before the engine is attached, or after it is detached at shutdown, are refused as the
// synchronisation guard refuses them, so the connections' error policy drops them without a line.
TEST(ConsensusGateway, DeliversOnlyWhileAnEngineIsAttached) {
    ConsensusGateway gateway;
    CountingInbox engine;
    // Returns how many of the three deliveries were refused. Only SynchronizationException is
    // caught, so any other exception escapes and fails the test.
    const auto deliverAll = [&] {
        int refused = 0;
        const std::vector<std::function<void()>> deliveries = {
            [&] { gateway.addBlock(std::make_shared<PendingBlockMessage>()); },
            [&] { gateway.handleApproveMessage(BlockApprovalMessage(2, "h", "k", 1, "s")); },
            [&] { gateway.handleCertificate(QuorumCertificateMessage()); },
        };
        for (const auto& deliver : deliveries) {
            try {
                deliver();
            } catch (const SynchronizationException& e) {
                EXPECT_STREQ(e.what(), "Application is not synchronized!");
                ++refused;
            }
        }
        return refused;
    };
    EXPECT_EQ(deliverAll(), 3);
    gateway.attach(engine);
    EXPECT_EQ(deliverAll(), 0);
    EXPECT_EQ(engine.calls, 3);
    gateway.detach();
    EXPECT_EQ(deliverAll(), 3);
    // The count stays at 3, so the deliveries made after detach() never reached the engine.
    EXPECT_EQ(engine.calls, 3);
}

}  // namespace
}  // namespace velmora
