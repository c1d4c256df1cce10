/*
 * Keeps the registry of admitted peer connections, sends to them, and dials further peers while
 * there are too few. Registering or losing a connection triggers findNewPeer, which queues a pass
 * on the search thread; a pass dials until one address answers, and that connection is greeted to
 * start its handshake. Locks are taken in the order registryMutex_, searchMutex_, setMutex_, so
 * findNewPeer must not be called with setMutex_ held. Close listeners and dial callbacks reach the
 * holder through the Lifeline, which the destructor empties after shutdown.
 */
#include "velmora/network/server/ChannelsHolder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <exception>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/Message.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/server/ConnectionService.h"
#include "velmora/network/transport/ByteCountingHandler.h"
#include "velmora/network/transport/Pipeline.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/HandshakeAuth.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("ChannelsHolder"); }

// Built once, at the first greeting; later calls return the same key object.
const AttributeKey<std::string>& clientNonceKey() {
    static const AttributeKey<std::string> key{std::string(HandshakeAuth::CLIENT_NONCE)};
    return key;
}

// Keeps what follows the last "::". In "velmora::GreetingMessage" that is found at index 7, so the
// text from index 9 on, "GreetingMessage", is returned; a name without "::" stays whole.
std::string simpleName(const Message& message) {
    std::string name = boost::core::demangle(typeid(message).name());
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The pointer must not be null, since rethrowing a null one is undefined; the callers here pass
// std::current_exception() from inside a catch block. The text is copied out before the exception
// can go.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

const AttributeKey<NodeInfo> ChannelsHolder::NODE_INFO_KEY{"uid"};
const AttributeKey<std::string> ChannelsHolder::PROVEN_UID_KEY{"provenUid"};
const AttributeKey<AdHocRequest> ChannelsHolder::AD_HOC_KEY{"adHocRequest"};
// The transport counts into this slot; one key object, so the name and type cannot drift apart.
const AttributeKey<int64_t>& ChannelsHolder::BYTES_READ_KEY = ByteCountingHandler::bytesReadKey();

ChannelsHolder::ChannelsHolder(const NodeProperties& nodeProperties, AddressesHolder& addressesHolder,
                               const NodeKeyHolder& nodeKeyHolder, ConnectionService& connectionService,
                               const ChainSpecHolder& chainSpecHolder)
    : nodeProperties_(nodeProperties),
      addressesHolder_(addressesHolder),
      nodeKeyHolder_(nodeKeyHolder),
      connectionService_(connectionService),
      chainSpecHolder_(chainSpecHolder),
      lifeline_(std::make_shared<Lifeline>()),
      shuffle_(std::random_device{}()) {
    // Needs no lock, as nothing else can hold the lifeline yet.
    lifeline_->holder = this;
}

ChannelsHolder::~ChannelsHolder() {
    // Runs before the lifeline is locked: close listeners need its shared lock to remove their
    // members, and shutdown waits for just that. The write lock afterwards waits for callbacks
    // still inside the holder, and later ones find a null holder.
    shutdown();
    WriteLockGuard lock(lifeline_->mutex);
    lifeline_->holder = nullptr;
}

// Returns false, and leaves the registry as it was, when the peer is already registered and its
// connection keeps its place, or when this channel is already a member. On a replacement the new
// member goes in and the old one out under one hold of setMutex_, so readers never see both or
// neither.
bool ChannelsHolder::addChannel(const std::shared_ptr<Channel>& channel, const NodeInfo& nodeInfo, Origin origin) {
    LockGuard registry(registryMutex_);
    std::vector<Member> registered;
    {
        // Copied so that the attributes are read without setMutex_. registryMutex_ stays held, so
        // no other registration can slip in between the duplicate test and the insertion.
        LockGuard lock(setMutex_);
        registered.reserve(members_.size());
        for (const auto& [id, member] : members_) registered.push_back(member);
    }
    std::optional<Member> displaced;
    for (const Member& member : registered) {
        if (member.channel->attr(NODE_INFO_KEY).get() != nodeInfo) continue;
        if (member.channel == channel || !displaces(member.origin, origin, nodeInfo.getUid())) return false;
        displaced = member;
        break;
    }
    // Set before the channel becomes a member, so that lookups by NodeInfo find it as soon as it
    // is listed.
    channel->attr(NODE_INFO_KEY).setIfAbsent(nodeInfo);
    bool added = false;
    int32_t count = 0;
    {
        LockGuard lock(setMutex_);
        added = members_.emplace(channel->id(), Member{channel, origin}).second;
        // The displaced connection stays open: the peer drops it too, and the idle rule closes it.
        if (added && displaced) members_.erase(displaced->channel->id());
        count = static_cast<int32_t>(members_.size());
    }
    if (added) {
        // Runs at once when the connection closed already, and the member leaves again.
        channel->addCloseListener([lifeline = lifeline_, id = channel->id()] {
            SharedLockGuard lock(lifeline->mutex);
            if (!lifeline->holder) return;
            lifeline->holder->forget(id);
            lifeline->holder->findNewPeer();
        });
    }
    findNewPeer();
    if (!added) return false;
    if (displaced) {
        logger()->debug("{} replaces {} for the same peer: both nodes keep the connection the smaller uid dialled",
                        channel->remoteAddress(), displaced->channel->remoteAddress());
    }
    logger()->debug("{} connected, operating peers count: {}", channel->remoteAddress(), count);
    return true;
}

// With equal origins the earlier connection stays. Otherwise both ends must pick the same one: if
// this node is "0a" and the peer "0b", this node prefers its DIALLED connection, while the peer,
// whose own uid is not smaller, prefers its ACCEPTED one, which is the same connection seen from
// the other end.
bool ChannelsHolder::displaces(Origin registered, Origin incoming, const std::string& peerUid) const {
    if (registered == incoming) return false;
    const bool ownUidSmaller = nodeKeyHolder_.getPublicKeyAsHexString() < peerUid;
    return incoming == (ownUidSmaller ? Origin::DIALLED : Origin::ACCEPTED);
}

bool ChannelsHolder::hasChannel(const Channel& channel) const {
    // Waits for a registration in progress, so the answer is never taken from the middle of an
    // addChannel.
    LockGuard registry(registryMutex_);
    LockGuard lock(setMutex_);
    return members_.find(channel.id()) != members_.end();
}

void ChannelsHolder::remove(const std::shared_ptr<Channel>& channel) {
    forget(channel->id());
    findNewPeer();
}

// Erasing an id that is gone already does nothing, so a displaced connection may still run its
// close listener later. The notification wakes a shutdown waiting for the registry to empty.
void ChannelsHolder::forget(Channel::Id id) {
    {
        LockGuard lock(setMutex_);
        members_.erase(id);
    }
    setChanged_.notify_all();
}

int32_t ChannelsHolder::size() const {
    LockGuard lock(setMutex_);
    return static_cast<int32_t>(members_.size());
}

std::vector<std::shared_ptr<Channel>> ChannelsHolder::members() const {
    std::vector<std::shared_ptr<Channel>> out;
    LockGuard lock(setMutex_);
    out.reserve(members_.size());
    for (const auto& [id, member] : members_) out.push_back(member.channel);
    return out;
}

// Searches a snapshot, so the connection returned may have left the registry by now; the shared
// pointer keeps the object alive.
std::shared_ptr<Channel> ChannelsHolder::memberFor(const NodeInfo& nodeInfo) const {
    for (const auto& member : members()) {
        if (member->attr(NODE_INFO_KEY).get() == nodeInfo) return member;
    }
    return nullptr;
}

std::vector<NodeInfo> ChannelsHolder::getNodesInfo() const {
    std::vector<NodeInfo> out;
    for (const auto& member : members()) {
        if (auto info = member->attr(NODE_INFO_KEY).get()) out.push_back(std::move(*info));
    }
    return out;
}

std::optional<NodeInfo> ChannelsHolder::getNodeInfoByChannelId(Channel::Id id) const {
    std::shared_ptr<Channel> member;
    {
        LockGuard lock(setMutex_);
        const auto it = members_.find(id);
        if (it == members_.end()) return std::nullopt;
        member = it->second.channel;
    }
    return member->attr(NODE_INFO_KEY).get();
}

std::optional<std::string> ChannelsHolder::provenUid(Channel& channel) const {
    return channel.attr(PROVEN_UID_KEY).get();
}

// The result says whether a registered connection was found, not whether the message went out: a
// failed write is logged and still gives true.
bool ChannelsHolder::send(const std::shared_ptr<const Message>& message, const NodeInfo& nodeInfo) {
    const auto member = memberFor(nodeInfo);
    if (!member) return false;
    try {
        member->write(*message);
    } catch (...) {
        // An unsendable message is the caller's fault; the connection stays usable.
        logger()->error("Cannot send {} to {}: {}", simpleName(*message), nodeInfo.getAddress().getPort(),
                        errorText(std::current_exception()));
        return true;
    }
    if (logger()->should_log(spdlog::level::trace)) {
        logger()->trace("Send {} to {}", simpleName(*message), nodeInfo.getAddress().getPort());
    }
    return true;
}

void ChannelsHolder::broadcast(const std::shared_ptr<const Message>& message) {
    const auto targets = members();
    // Also guards front() below, which needs at least one element.
    if (targets.empty()) return;
    Channel::Frame frame;
    try {
        // Every connection of this node shares one encoder, so any of them encodes for all.
        frame = std::make_shared<const Bytes>(targets.front()->pipeline().codec().encode(*message));
    } catch (...) {
        logger()->error("Cannot broadcast {}: {}", simpleName(*message), errorText(std::current_exception()));
        return;
    }
    for (const auto& target : targets) target->writeFrame(frame);
}

// Empty both when no such peer is registered and when nothing has been stored in the counter slot.
std::optional<int64_t> ChannelsHolder::bytesReadFrom(const NodeInfo& nodeInfo) const {
    const auto member = memberFor(nodeInfo);
    if (!member) return std::nullopt;
    return member->attr(BYTES_READ_KEY).get();
}

void ChannelsHolder::greet(const std::shared_ptr<Channel>& channel) {
    try {
        // Stored on the channel before the greeting is written, so that it is in place before the
        // peer can answer.
        const std::string nonce = HandshakeAuth::newNonce();
        channel->attr(clientNonceKey()).set(nonce);
        channel->write(GreetingMessage(nodeProperties_.getPort(), nodeKeyHolder_.getPublicKeyAsHexString(), nonce,
                                       chainSpecHolder_.digest()));
    } catch (...) {
        // Without a greeting the handshake cannot start; the connection is of no use.
        logger()->error("Cannot greet {}: {}", channel->remoteAddress(), errorText(std::current_exception()));
        channel->close();
    }
}

void ChannelsHolder::findNewPeer() {
    if (stopping_.load()) return;
    LockGuard lock(searchMutex_);
    // Asked again because shutdown may have begun while this thread waited for the lock.
    if (stopping_.load()) return;
    if (searching_) {
        // Looked at again when the running pass ends: the close or registration of the connection a pass has
        // just dialled can come before that pass has ended, and would otherwise start no further search.
        triggeredDuringSearch_ = true;
        return;
    }
    if (size() >= nodeProperties_.getPeersNumber()) return;
    searching_ = true;
    // Armed with no delay only to move the pass to the search thread, since dialling blocks and
    // callers may not.
    searchThread_.arm(std::chrono::milliseconds(0), [this] { searchPass(); });
}

void ChannelsHolder::endSearch() {
    bool again = false;
    {
        // Both flags change under one lock: a trigger either comes before and is picked up here,
        // or comes after and starts its own search. The lock is released before findNewPeer, which
        // takes it again.
        LockGuard lock(searchMutex_);
        searching_ = false;
        again = std::exchange(triggeredDuringSearch_, false);
    }
    if (again) findNewPeer();
}

void ChannelsHolder::searchPass() {
    try {
        {
            LockGuard lock(searchMutex_);
            triggeredDuringSearch_ = false;  // this pass looks at the registry as it is now
        }
        if (stopping_.load()) return endSearch();
        const std::vector<NodeInfo> connected = getNodesInfo();

        std::vector<NetworkAddress> addresses;
        std::unordered_set<NetworkAddress> taken;
        for (const auto& info : addressesHolder_.randomList(addressesHolder_.size(), connected)) {
            addresses.push_back(info.getAddress());
            taken.insert(info.getAddress());
        }
        for (const auto& info : connected) taken.insert(info.getAddress());
        // Root nodes are added only if not yet listed or connected. With A and B from the address
        // book, C connected and roots B, C and D, the list becomes A, B, D. The shuffle then gives
        // roots no precedence.
        for (const auto& root : nodeProperties_.getRootAddresses()) {
            if (taken.insert(root).second) addresses.push_back(root);
        }
        std::shuffle(addresses.begin(), addresses.end(), shuffle_);

        std::weak_ptr<Lifeline> weak = lifeline_;
        for (const auto& address : addresses) {
            if (stopping_.load()) return endSearch();
            // Blocks for a bounded time at each address. The callback holds only a weak pointer,
            // so a dial that completes late is still greeted if the holder exists and is dropped
            // otherwise.
            const bool connectedNow = connectionService_.connect(address, [weak](std::shared_ptr<Channel> channel) {
                const auto lifeline = weak.lock();
                if (!lifeline || !channel) return;
                SharedLockGuard lock(lifeline->mutex);
                if (lifeline->holder) lifeline->holder->greet(channel);
            });
            // One connection ends the pass; its registration triggers the search for the next.
            if (connectedNow) return endSearch();
        }
        if (stopping_.load() || size() >= nodeProperties_.getPeersNumber()) return endSearch();
        logger()->info("Unable to find peer. Retry...");
        // searching_ stays true through the pause, so triggers in that time only set the flag,
        // which the next pass clears as it starts.
        searchThread_.arm(kRetryPause, [this] { searchPass(); });
    } catch (...) {
        logger()->error("Peer search failed: {}", errorText(std::current_exception()));
        // Without this searching_ would stay true and no later trigger could start a search.
        endSearch();
    }
}

void ChannelsHolder::shutdown() {
    // A second caller waits until the first has finished and then does nothing.
    std::call_once(shutdownOnce_, [this] {
        // Set before the closes, so that the search each close listener asks for is not started.
        stopping_.store(true);
        searchThread_.stop();
        try {
            // Closes from a snapshot without setMutex_, which the close listeners need to remove
            // their members. The wait ends when the registry is empty or after kCloseWait,
            // whichever comes first.
            for (const auto& member : members()) member->close();
            UniqueLock lock(setMutex_);
            lock.waitFor(setChanged_, kCloseWait, [this]() REQUIRES(setMutex_) { return members_.empty(); });
        } catch (...) {
            logger()->debug("Closing the peer connections failed: {}", errorText(std::current_exception()));
        }
    });
}

void ChannelsHolder::onServerReady() { findNewPeer(); }

}  // namespace velmora
