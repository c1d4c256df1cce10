#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/core/TaskScheduler.h"
#include "velmora/ext/InsertionOrderedSet.h"
#include "velmora/model/network/NodeInfo.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class Clock;
class NodeKeyHolder;
class NodeProperties;

// The in-memory book of the peers this node has heard of, each with a rejection mark that keeps a peer
// which refused us out of dialling for a while. Filled only by peer traffic; never stored. Never holds the
// node's own uid. Safe for concurrent use: every operation takes the book's mutex only for its own short
// step and calls no other component while holding it.
class AddressesHolder {
public:
    struct ConnectionMark {
        bool rejected = false;
        int64_t timestamp = 0;  // insertion time, replaced by the time of the last rejection
        bool operator==(const ConnectionMark&) const = default;
    };
    using NodeInfoSet = InsertionOrderedSet<NodeInfo>;

    // Past this many entries new keys are dropped; nothing older is evicted.
    static constexpr std::size_t MAX_KNOWN_PEERS = 4096;

    // The collaborators must outlive the holder; the node key is read at each insertion, so the key holder's
    // start-up may come after this construction.
    AddressesHolder(const NodeKeyHolder& nodeKeyHolder, const NodeProperties& nodeProperties, const Clock& clock);
    AddressesHolder(const AddressesHolder&) = delete;
    AddressesHolder& operator=(const AddressesHolder&) = delete;
    ~AddressesHolder();

    // Inserts with a fresh mark unless it carries the own uid or the book is full; a present key keeps its mark.
    void addNodeInfo(const NodeInfo& nodeInfo);
    // addNodeInfo for each member, in the set's order.
    void addNodeInfoSet(const NodeInfoSet& nodesInfo);
    bool hasNodeInfo(const NodeInfo& nodeInfo) const;
    // Every key, rejected ones included, as of the call.
    NodeInfoSet nodeInfoSet() const;
    std::size_t size() const;
    // Some key with exactly this uid, rejected or not.
    std::optional<NodeInfo> nodeInfoByUid(std::string_view uid) const;
    void removeNodeInfo(const NodeInfo& nodeInfo);
    // Every entry with this host and port, whatever its uid.
    void removeNodeInfo(const NetworkAddress& address);
    // Marks a present key rejected as of now; an absent key is not added.
    void markRejected(const NodeInfo& nodeInfo);
    std::optional<ConnectionMark> markOf(const NodeInfo& nodeInfo) const;
    // At most `listSize` (default: all) keys that are neither rejected nor in `exclude`, shuffled.
    std::vector<NodeInfo> randomList(std::optional<std::size_t> listSize = std::nullopt,
                                     const std::vector<NodeInfo>& exclude = {}) const;
    // Lifts the marks set more than one penalty period (node.peer-penalty) ago; timestamps stay.
    void cancelRejectedStatus();

    // Runs cancelRejectedStatus on the scheduler now and then every node.peer-penalty ms, until the holder is
    // destroyed or armed again. std::invalid_argument for a penalty that is not positive.
    void schedulePenaltyReset(TaskScheduler& scheduler);

private:
    bool isOwn(const NodeInfo& nodeInfo) const;
    void insertIfRoom(const NodeInfo& nodeInfo, int64_t now) REQUIRES(mutex_);

    const NodeKeyHolder& nodeKeyHolder_;
    const NodeProperties& nodeProperties_;
    const Clock& clock_;

    mutable Mutex mutex_;
    std::unordered_map<NodeInfo, ConnectionMark> book_ GUARDED_BY(mutex_);

    mutable Mutex randomMutex_;
    mutable std::mt19937_64 random_ GUARDED_BY(randomMutex_);

    Mutex scheduleMutex_;
    TaskScheduler::Handle penaltyReset_;  // last member: cancelled before the book goes
};

}  // namespace velmora
