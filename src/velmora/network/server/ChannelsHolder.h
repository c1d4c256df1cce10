#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/core/TimerThread.h"
#include "velmora/model/network/NodeInfo.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/network/transport/ChannelAttribute.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class AddressesHolder;
class ChainSpecHolder;
class ConnectionService;
class Message;
class NodeKeyHolder;
class NodeProperties;

// What an outbound connection opened only to deliver one message carries.
struct AdHocRequest {
    NodeInfo target;
    std::shared_ptr<const Message> message;
};

// The node's registered peer connections (handshake completed and the peer admitted), at most one per NodeInfo,
// the attribute keys the handshake and lifecycle handlers share, and the connection loop ("velmora-peers") that
// dials known peers and root nodes until node.peers-number peers are registered. Safe for concurrent use.
class ChannelsHolder {
public:
    static const AttributeKey<NodeInfo> NODE_INFO_KEY;      // "uid"
    static const AttributeKey<std::string> PROVEN_UID_KEY;  // "provenUid"
    static const AttributeKey<AdHocRequest> AD_HOC_KEY;     // "adHocRequest"
    static const AttributeKey<int64_t>& BYTES_READ_KEY;     // "bytesRead" (the transport's byte counter slot)

    ChannelsHolder(const NodeProperties& nodeProperties, AddressesHolder& addressesHolder,
                   const NodeKeyHolder& nodeKeyHolder, ConnectionService& connectionService,
                   const ChainSpecHolder& chainSpecHolder);
    ~ChannelsHolder();  // shuts down
    ChannelsHolder(const ChannelsHolder&) = delete;
    ChannelsHolder& operator=(const ChannelsHolder&) = delete;

    // Which end opened a connection: the peer (an accepted one) or this node (a dialled one).
    enum class Origin { ACCEPTED, DIALLED };

    // Registers the connection unless one with an equal NodeInfo is registered. Two nodes that dial each other at
    // once hold two connections under one NodeInfo; both then keep the one dialled by the node with the smaller
    // uid, whatever order their handshakes end in, so that each registers the connection the other also does.
    bool addChannel(const std::shared_ptr<Channel>& channel, const NodeInfo& nodeInfo,
                    Origin origin = Origin::ACCEPTED);
    bool hasChannel(const Channel& channel) const;
    void remove(const std::shared_ptr<Channel>& channel);
    int32_t size() const;
    std::vector<NodeInfo> getNodesInfo() const;
    std::optional<NodeInfo> getNodeInfoByChannelId(Channel::Id id) const;
    std::optional<std::string> provenUid(Channel& channel) const;
    bool send(const std::shared_ptr<const Message>& message, const NodeInfo& nodeInfo);
    // Encodes once and shares the frame between the registered connections.
    void broadcast(const std::shared_ptr<const Message>& message);
    std::optional<int64_t> bytesReadFrom(const NodeInfo& nodeInfo) const;
    void greet(const std::shared_ptr<Channel>& channel);
    void findNewPeer();
    void shutdown();
    // The server-ready notification: the first search.
    void onServerReady();

    // What the search waits between unsuccessful passes, and shutdown for the closes.
    static constexpr std::chrono::milliseconds kRetryPause{3000};
    static constexpr std::chrono::milliseconds kCloseWait{2000};

private:
    // Lets callbacks that may outlive the holder (close listeners, late dials) reach it only while it exists.
    struct Lifeline {
        SharedMutex mutex;
        ChannelsHolder* holder GUARDED_BY(mutex) = nullptr;  // cleared by the destructor
    };

    struct Member {
        std::shared_ptr<Channel> channel;
        Origin origin;
    };

    // Whether a connection of `incoming` origin takes the place of the registered one of `registered` origin
    // for the peer `peerUid`.
    bool displaces(Origin registered, Origin incoming, const std::string& peerUid) const;
    void forget(Channel::Id id);
    std::vector<std::shared_ptr<Channel>> members() const;
    std::shared_ptr<Channel> memberFor(const NodeInfo& nodeInfo) const;
    void searchPass();
    void endSearch();

    const NodeProperties& nodeProperties_;
    AddressesHolder& addressesHolder_;
    const NodeKeyHolder& nodeKeyHolder_;
    ConnectionService& connectionService_;
    const ChainSpecHolder& chainSpecHolder_;

    std::shared_ptr<Lifeline> lifeline_;

    // addChannel and hasChannel only: one duplicate test and insertion at a time. Taken before setMutex_.
    mutable Mutex registryMutex_;
    mutable Mutex setMutex_;
    std::condition_variable setChanged_;
    std::unordered_map<Channel::Id, Member> members_ GUARDED_BY(setMutex_);

    std::atomic<bool> stopping_{false};
    Mutex searchMutex_;
    bool searching_ GUARDED_BY(searchMutex_) = false;              // a search is queued or running
    bool triggeredDuringSearch_ GUARDED_BY(searchMutex_) = false;  // a trigger came while the current pass ran
    std::once_flag shutdownOnce_;
    std::mt19937_64 shuffle_;                    // the search thread's own
    TimerThread searchThread_{"velmora-peers"};  // last: it stops before the members above go
};

}  // namespace velmora
