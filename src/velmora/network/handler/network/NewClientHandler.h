#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "velmora/model/message/NewClient.h"
#include "velmora/model/network/NodeInfo.h"
#include "velmora/network/transport/Pipeline.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class AddressesHolder;
class ChannelsHolder;
class Clock;
class NodeKeyHolder;

// Which NodeInfo announcements were passed on lately. The address book alone cannot stop an announcement
// from circling once the book is full, so each NodeInfo is relayed at most once per window; the memory keeps
// the newest entries only, the oldest giving way first. Safe for concurrent use.
class RelayMemory {
public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr int64_t kWindowMillis = 3'600'000;

    explicit RelayMemory(std::size_t capacity = kCapacity, int64_t windowMillis = kWindowMillis);

    // True, and remembered as of `nowMillis`, when the NodeInfo was not relayed within the window before.
    bool firstInWindow(const NodeInfo& nodeInfo, int64_t nowMillis);
    std::size_t size() const;

private:
    void forgetOldest() REQUIRES(mutex_);

    const std::size_t capacity_;
    const int64_t windowMillis_;
    mutable Mutex mutex_;
    std::deque<std::pair<NodeInfo, int64_t>> order_ GUARDED_BY(mutex_);  // oldest first
    std::unordered_map<NodeInfo, int64_t> lastRelayed_ GUARDED_BY(mutex_);
};

// Position 8 of both pipelines, shared by all connections: learns a peer another node has just admitted,
// passes the news on to every registered peer (at most once per NodeInfo per hour) and lets the connection
// loop look for a peer. Announcements of the node itself or of a peer the book knows are dropped.
class NewClientHandler final : public MessageHandler<NewClient> {
public:
    NewClientHandler(AddressesHolder& addressesHolder, ChannelsHolder& channelsHolder,
                     const NodeKeyHolder& nodeKeyHolder, const Clock& clock)
        : addressesHolder_(addressesHolder),
          channelsHolder_(channelsHolder),
          nodeKeyHolder_(nodeKeyHolder),
          clock_(clock) {}

protected:
    void handle(HandlerContext& ctx, std::unique_ptr<NewClient> message) override;

private:
    AddressesHolder& addressesHolder_;
    ChannelsHolder& channelsHolder_;
    const NodeKeyHolder& nodeKeyHolder_;
    const Clock& clock_;
    RelayMemory relayed_;
};

}  // namespace velmora
