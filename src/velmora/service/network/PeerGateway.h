#pragma once

#include <memory>
#include <shared_mutex>

#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/Mutex.h"

namespace velmora {

// The ledger's door to the peers. The ledger is built before the peer-to-peer network (whose handshake needs the
// ledger's node key and chain spec, and whose gossip handlers need its pools), so it is given this gateway,
// which forwards to the network once the network has started and behaves as a node without connections before
// that and after the network has stopped. Safe from any thread; detach waits for calls in flight.
class PeerGateway final : public NetworkApiService {
public:
    PeerGateway() = default;
    PeerGateway(const PeerGateway&) = delete;
    PeerGateway& operator=(const PeerGateway&) = delete;

    // The network's start and stop steps; the network outlives the time between them.
    void attach(NetworkApiService& network);
    void detach() noexcept;
    bool attached() const;

    void broadcast(std::shared_ptr<const Message> message) override;
    void sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) override;
    int32_t getConnectionSize() const override;
    int32_t networkSize() const override;
    std::optional<int64_t> bytesReadFrom(const NodeInfo& nodeInfo) const override;

private:
    mutable SharedMutex mutex_;
    NetworkApiService* network_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace velmora
