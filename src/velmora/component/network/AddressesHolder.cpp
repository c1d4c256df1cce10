/*
 * Keeps a bounded in-memory map of known peers, each with a mark that says whether and when it was
 * rejected. Peers enter through addNodeInfo and addNodeInfoSet, which drop the node's own uid;
 * markRejected sets the mark, randomList leaves marked peers out, and cancelRejectedStatus clears
 * marks that have outlived the penalty, on a timer once schedulePenaltyReset is called. The map,
 * the random engine and the scheduled handle have a mutex each, and those of the map and the
 * engine are not held together.
 */
#include "velmora/component/network/AddressesHolder.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/Clock.h"

namespace velmora {

namespace {

// now - penalty without leaving the int64 range, whatever a test pins the clock to.
int64_t penaltyExpiredBefore(int64_t now, int64_t penalty) {
    // The test is rearranged so that it cannot overflow itself. With a penalty of 1000 and now at
    // the minimum plus 500, the result is the minimum, and since no timestamp lies below that, no
    // mark is lifted.
    if (penalty >= 0 && now < std::numeric_limits<int64_t>::min() + penalty) return std::numeric_limits<int64_t>::min();
    if (penalty < 0 && now > std::numeric_limits<int64_t>::max() + penalty) return std::numeric_limits<int64_t>::max();
    return now - penalty;
}

}  // namespace

AddressesHolder::AddressesHolder(const NodeKeyHolder& nodeKeyHolder, const NodeProperties& nodeProperties,
                                 const Clock& clock)
    : nodeKeyHolder_(nodeKeyHolder), nodeProperties_(nodeProperties), clock_(clock), random_(std::random_device{}()) {}

// The scheduled job captures this, so it is cancelled before any member is destroyed.
AddressesHolder::~AddressesHolder() { penaltyReset_.cancel(); }

bool AddressesHolder::isOwn(const NodeInfo& nodeInfo) const {
    return nodeInfo.getUid() == nodeKeyHolder_.getPublicKeyAsHexString();
}

void AddressesHolder::insertIfRoom(const NodeInfo& nodeInfo, int64_t now) {
    // Room test and insertion under one lock: the book never passes its bound.
    if (book_.size() >= MAX_KNOWN_PEERS) return;
    // try_emplace leaves a present entry untouched, so hearing of a rejected peer again does not
    // lift its penalty.
    book_.try_emplace(nodeInfo, ConnectionMark{false, now});
}

void AddressesHolder::addNodeInfo(const NodeInfo& nodeInfo) {
    if (isOwn(nodeInfo)) return;
    const int64_t now = clock_.nowMillis();
    LockGuard lock(mutex_);
    insertIfRoom(nodeInfo, now);
}

void AddressesHolder::addNodeInfoSet(const NodeInfoSet& nodesInfo) {
    // The pointers refer into the caller's set and are used only during this call. Own entries are
    // sorted out first so that the key holder is not called under the book's mutex.
    std::vector<const NodeInfo*> others;
    others.reserve(nodesInfo.size());
    for (const NodeInfo& nodeInfo : nodesInfo) {
        if (!isOwn(nodeInfo)) others.push_back(&nodeInfo);
    }
    const int64_t now = clock_.nowMillis();
    LockGuard lock(mutex_);
    // The set's order decides who gets the last places: with 4094 entries and five new peers, the
    // first two enter.
    for (const NodeInfo* nodeInfo : others) insertIfRoom(*nodeInfo, now);
}

bool AddressesHolder::hasNodeInfo(const NodeInfo& nodeInfo) const {
    LockGuard lock(mutex_);
    return book_.contains(nodeInfo);
}

AddressesHolder::NodeInfoSet AddressesHolder::nodeInfoSet() const {
    NodeInfoSet snapshot;
    LockGuard lock(mutex_);
    for (const auto& [nodeInfo, mark] : book_) snapshot.insert(nodeInfo);
    return snapshot;
}

std::size_t AddressesHolder::size() const {
    LockGuard lock(mutex_);
    return book_.size();
}

std::optional<NodeInfo> AddressesHolder::nodeInfoByUid(std::string_view uid) const {
    LockGuard lock(mutex_);
    for (const auto& [nodeInfo, mark] : book_) {
        if (nodeInfo.getUid() == uid) return nodeInfo;
    }
    return std::nullopt;
}

void AddressesHolder::removeNodeInfo(const NodeInfo& nodeInfo) {
    LockGuard lock(mutex_);
    book_.erase(nodeInfo);
}

void AddressesHolder::removeNodeInfo(const NetworkAddress& address) {
    LockGuard lock(mutex_);
    std::erase_if(book_, [&](const auto& entry) { return entry.first.getAddress() == address; });
}

void AddressesHolder::markRejected(const NodeInfo& nodeInfo) {
    const int64_t now = clock_.nowMillis();
    LockGuard lock(mutex_);
    // A repeated rejection restarts the penalty, because the whole mark is replaced.
    if (auto it = book_.find(nodeInfo); it != book_.end()) it->second = ConnectionMark{true, now};
}

std::optional<AddressesHolder::ConnectionMark> AddressesHolder::markOf(const NodeInfo& nodeInfo) const {
    LockGuard lock(mutex_);
    if (auto it = book_.find(nodeInfo); it != book_.end()) return it->second;
    return std::nullopt;
}

std::vector<NodeInfo> AddressesHolder::randomList(std::optional<std::size_t> listSize,
                                                  const std::vector<NodeInfo>& exclude) const {
    std::vector<NodeInfo> eligible;
    {
        // Only the copying happens under the book's mutex; filtering and shuffling work on the
        // copy.
        LockGuard lock(mutex_);
        eligible.reserve(book_.size());
        for (const auto& [nodeInfo, mark] : book_) {
            if (!mark.rejected) eligible.push_back(nodeInfo);
        }
    }
    std::erase_if(eligible, [&](const NodeInfo& nodeInfo) {
        return std::find(exclude.begin(), exclude.end(), nodeInfo) != exclude.end();
    });
    {
        LockGuard lock(randomMutex_);
        std::shuffle(eligible.begin(), eligible.end(), random_);
    }
    // Cutting after the shuffle makes the result a random sample; a size of 0 gives an empty list.
    if (listSize && *listSize < eligible.size()) {
        eligible.erase(eligible.begin() + static_cast<std::ptrdiff_t>(*listSize), eligible.end());
    }
    return eligible;
}

void AddressesHolder::cancelRejectedStatus() {
    const int64_t expiredBefore = penaltyExpiredBefore(clock_.nowMillis(), nodeProperties_.getPeerPenalty());
    LockGuard lock(mutex_);
    for (auto& [nodeInfo, mark] : book_) {
        // The comparison is strict: with a penalty of 60000 and now at 100000, a mark from 39999
        // is lifted and one from 40000 stays.
        if (mark.rejected && mark.timestamp < expiredBefore) mark.rejected = false;
    }
}

void AddressesHolder::schedulePenaltyReset(TaskScheduler& scheduler) {
    const std::chrono::milliseconds period(nodeProperties_.getPeerPenalty());
    LockGuard lock(scheduleMutex_);
    // The old handle is replaced only once the new one is armed, so a refused period leaves the old job running.
    penaltyReset_ = scheduler.scheduleAtFixedRate("AddressesHolder.cancelRejectedStatus", std::chrono::milliseconds(0),
                                                  period, [this] { cancelRejectedStatus(); });
}

}  // namespace velmora
