/*
 * Exercises the gateway that callers use in place of the network service: while a network is
 * attached, calls are passed on to it, and otherwise they do nothing or give the answers of a lone
 * node. A counting stub makes the forwarding visible. One test walks through attach and detach on
 * a single thread, the other detaches while four threads keep broadcasting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/network/NodeInfo.h"
#include "velmora/service/network/PeerGateway.h"

namespace velmora {
namespace {

// The fixed sizes 5 and 9 differ from the detached answers 0 and 1, so a forwarded result cannot
// be mistaken for a default. The counters are atomic because several sender threads raise them at
// once.
struct CountingNetwork : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override { ++broadcasts; }
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override { ++sends; }
    int32_t getConnectionSize() const override { return 5; }
    int32_t networkSize() const override { return 9; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return 42; }
    std::atomic<int> broadcasts{0};
    std::atomic<int> sends{0};
};

TEST(PeerGatewayTest, ForwardsOnlyWhileANetworkIsAttached) {
    PeerGateway gateway;
    CountingNetwork network;
    const NodeInfo peer("02" + std::string(64, 'a'), NetworkAddress("127.0.0.1", 9199));
    const auto message = std::make_shared<const HeartBeatMessage>();

    // Before the network starts: a node without connections.
    gateway.broadcast(message);
    gateway.sendToAddress(message, peer);
    EXPECT_EQ(gateway.getConnectionSize(), 0);
    EXPECT_EQ(gateway.networkSize(), 1);
    EXPECT_EQ(gateway.bytesReadFrom(peer), std::nullopt);

    gateway.attach(network);
    // A second attach is refused even for the same network, and the first attachment survives it,
    // as the forwarded calls below show.
    EXPECT_THROW(gateway.attach(network), std::logic_error);
    gateway.broadcast(message);
    gateway.sendToAddress(message, peer);
    EXPECT_EQ(gateway.getConnectionSize(), 5);
    EXPECT_EQ(gateway.networkSize(), 9);
    EXPECT_EQ(gateway.bytesReadFrom(peer), 42);
    EXPECT_EQ(network.broadcasts, 1);
    EXPECT_EQ(network.sends, 1);

    gateway.detach();
    gateway.broadcast(message);
    EXPECT_EQ(network.broadcasts, 1);
    EXPECT_FALSE(gateway.attached());
}

TEST(PeerGatewayTest, DetachWhileOtherThreadsBroadcast) {
    PeerGateway gateway;
    CountingNetwork network;
    gateway.attach(network);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
            const auto message = std::make_shared<const HeartBeatMessage>();
            while (!stop) gateway.broadcast(message);
        });
    }
    while (network.broadcasts < 100) std::this_thread::yield();
    gateway.detach();
    // Read after detach has returned, so the count is final only if detach waits for broadcasts
    // already under way.
    const int seen = network.broadcasts;
    // The senders are still running, so a late call would raise the count; the loop gives them up
    // to 1000 yields and ends early on a change.
    for (int i = 0; i < 1000 && network.broadcasts == seen; ++i) std::this_thread::yield();
    EXPECT_EQ(network.broadcasts, seen);  // nothing reaches the network after detach returned
    stop = true;
    // Joining is required before the vector is destroyed, since a joinable std::thread ends the
    // process in its destructor.
    for (auto& t : senders) t.join();
}

}  // namespace
}  // namespace velmora
