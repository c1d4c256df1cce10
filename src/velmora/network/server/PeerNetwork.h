#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class AddressesHolder;
class ChannelsHolder;
class ConnectionService;

// The network as the rest of the node sees it: the registry for broadcasts and counts, an ad-hoc dial for a
// peer without a registered connection. No state of its own beyond a guard for dials that complete late.
class PeerNetwork final : public NetworkApiService {
public:
    // The collaborators must outlive this facade.
    PeerNetwork(ChannelsHolder& channelsHolder, ConnectionService& connectionService,
                const AddressesHolder& addressesHolder);
    ~PeerNetwork() override;
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;

    void broadcast(std::shared_ptr<const Message> message) override;
    // Blocks up to the dial wait when the peer has no registered connection; never from an event-loop thread.
    void sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) override;
    int32_t getConnectionSize() const override;
    int32_t networkSize() const override;
    std::optional<int64_t> bytesReadFrom(const NodeInfo& nodeInfo) const override;

private:
    // A dial may connect after the caller gave up waiting; it reaches the registry only while this exists.
    struct Lifeline {
        SharedMutex mutex;
        ChannelsHolder* channels GUARDED_BY(mutex) = nullptr;  // cleared by the destructor
    };

    ChannelsHolder& channelsHolder_;
    ConnectionService& connectionService_;
    const AddressesHolder& addressesHolder_;
    std::shared_ptr<Lifeline> lifeline_;
};

}  // namespace velmora
