/*
 * Serves JSON-RPC over WebSocket and pushes new blocks and address activity to subscribed
 * connections. A text message goes through the size and rate checks, when these are enabled, and
 * on to the dispatcher, where `intercept` answers the subscribe and unsubscribe calls itself. One
 * push thread, started by the first queued task, runs the fan-out of each committed block and,
 * between such tasks, sends older blocks to replaying subscriptions in turns. A subscription's
 * `replaying` and `lastHeight` decide which of the two paths delivers a block. The block listener
 * and the backlog callback reach the handler through a shared gate, as they may outlive it.
 */
#include "velmora/api/rpc/RpcWebSocketHandler.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <list>
#include <utility>

#include "velmora/api/ApiRateLimitFilter.h"
#include "velmora/api/ClientAddress.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/component/seed/EntropySource.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/property/ApiRateLimitProperties.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("RpcWebSocketHandler"); }

// Lower bound of the transport's message limit (1048576), used by `route` when twice the
// configured body limit is smaller.
constexpr std::size_t kMinMessageBound = 1u << 20;

// The id is null because the message is refused before it is parsed. The code repeats
// RpcErrors::RATE_LIMITED and has to stay equal to it.
const std::string kRateLimited =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32004,"message":"Rate limit exceeded"}})";

// Changes A to Z only, whatever the locale. Watched addresses and the addresses in transactions
// both pass through here, which makes their comparison ignore case.
std::string lowerAscii(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

// Needs a non-null pointer, since rethrowing a null one is undefined. A failure that is not a
// std::exception has no text and gives "null".
std::string messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "null";
    }
}

// How often the push thread looks at connections whose replays wait for their client to read.
constexpr auto kWaitingCheck = std::chrono::milliseconds(500);
// Bound on the pages of block hashes kept for replays; beyond it the page first read longest ago
// is dropped.
constexpr std::size_t kCachedSpans = 256;

// Block texts by key, the least recently used dropped first once they hold more than their bound.
class TextCache {
public:
    explicit TextCache(std::size_t bound) : bound_(bound) {}

    std::shared_ptr<const std::string> find(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        // Moving the node to the front marks it as just used. A splice keeps list iterators valid,
        // so the index needs no update.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }
    void put(const std::string& key, std::shared_ptr<const std::string> text) {
        // A text larger than the whole bound is not kept. This also means the loop below stops
        // before it reaches the entry just added: with a bound of 100 and 60 held, adding 50 gives
        // 110, the old entry goes and 50 remain.
        if (index_.contains(key) || text->size() > bound_) return;
        bytes_ += text->size();
        order_.emplace_front(key, std::move(text));
        index_.emplace(key, order_.begin());
        while (bytes_ > bound_) {
            bytes_ -= order_.back().second->size();
            // The index entry goes first, because its key is read from the list node that pop_back
            // destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

private:
    using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
    std::size_t bound_;
    std::size_t bytes_ = 0;
    std::list<Entry> order_;
    std::map<std::string, std::list<Entry>::iterator> index_;
};

// A value of the fan-out built on first use, and built anew by the next user after a failure.
class Lazy {
public:
    explicit Lazy(std::function<std::shared_ptr<const std::string>()> build) : build_(std::move(build)) {}

    const std::shared_ptr<const std::string>& text() {
        // If `build_` throws, `text_` stays null, so the next caller tries again.
        if (!text_) text_ = build_();
        return text_;
    }

private:
    std::function<std::shared_ptr<const std::string>()> build_;
    std::shared_ptr<const std::string> text_;
};

std::shared_ptr<const std::string> shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

// One connection's replays, on the push thread.
struct RpcWebSocketHandler::Pacer {
    // One subscription's progress: `next` is the lowest height not yet looked at.
    struct Replay {
        SubscriptionPtr subscription;
        int64_t next = 1;
    };
    Connection connection;
    // The front one sends next and then goes to the back.
    std::deque<Replay> replays;
    bool waiting = false;  // for its client to read; in no ready list meanwhile
};

// Working state of the push thread. It has no lock of its own, because only tasks and turns on
// that thread use it; `shutdown` touches it after the join. A pacer is either in `ready`, being
// run, or flagged as waiting, and `waiting` counts the flagged ones.
struct RpcWebSocketHandler::PushState {
    // The main blocks (height, hash) of the heights from a multiple of REPLAY_PAGE, as far as they were read.
    struct Span {
        // Highest height covered by the read. A height up to here without an entry in `blocks` had
        // no main block when it was read.
        int64_t readTo = -1;
        std::vector<std::pair<int64_t, std::string>> blocks;
    };

    std::map<std::string, std::shared_ptr<Pacer>> pacers;  // by connection id
    std::deque<std::shared_ptr<Pacer>> ready;
    // Texts from storedView, shared by fan-outs and replays.
    TextCache views{VIEW_CACHE_BYTES};
    // Keyed by the first height of the page.
    std::map<int64_t, Span> spans;
    std::deque<int64_t> spanOrder;  // oldest read first
    std::size_t waiting = 0;        // pacers waiting for their clients
    std::chrono::steady_clock::time_point lastWaitingCheck;

    // Call only for a pacer that is flagged as waiting. For another one the counter would be
    // lowered wrongly and the pacer would stand in `ready` twice.
    void resume(const std::shared_ptr<Pacer>& pacer) {
        pacer->waiting = false;
        --waiting;
        ready.push_back(pacer);
    }
};

RpcWebSocketHandler::RpcWebSocketHandler(Collaborators collaborators)
    : c_(std::move(collaborators)), gate_(std::make_shared<Gate>()), push_(std::make_unique<PushState>()) {
    // Callbacks hold the gate rather than the handler, and look here whether the handler still
    // exists.
    gate_->handler = this;
}

RpcWebSocketHandler::~RpcWebSocketHandler() {
    {
        // Taking the mutex waits for a callback that is using the handler; later ones find null.
        // It is released before the join in `shutdown`, so callbacks arriving meanwhile return at
        // once instead of waiting for the push thread.
        LockGuard lock(gate_->mutex);
        gate_->handler = nullptr;
    }
    shutdown();
}

std::function<void(const BlockCommittedEvent&)> RpcWebSocketHandler::blockListener() {
    return [gate = gate_](const BlockCommittedEvent& event) {
        // The lock is held for the whole call, so the destructor cannot finish while the handler
        // is in use. The call only queues a task, which keeps that time short.
        LockGuard lock(gate->mutex);
        if (gate->handler != nullptr) gate->handler->onBlockCommitted(event);
    };
}

// The message and connection callbacks capture `this` without the gate, so they must no longer be
// called once the handler is destroyed.
HttpServer::WebSocketRoute RpcWebSocketHandler::route() {
    HttpServer::WebSocketRoute route;
    route.path = PATH;
    // A negative limit counts as 0; cast to an unsigned size it would become a huge bound.
    const int64_t body = std::max<int64_t>(0, c_.rateLimitProps.getRpcMaxBodyBytes());
    // The transport bound lies above the body limit so that a message somewhat too long still
    // reaches handleTextMessage and gets a JSON-RPC refusal. A limit of 1000000 gives 2000000, and
    // one of 100000 gives the minimum of 1048576.
    route.maxMessageBytes = std::max<std::size_t>(static_cast<std::size_t>(2 * body), kMinMessageBound);
    route.maxConnections = c_.rateLimitProps.getWsMaxConnections();
    route.maxConnectionsPerClient = c_.rateLimitProps.getWsMaxConnectionsPerClient();
    const bool trustProxy = c_.rateLimitProps.getTrustProxy();
    route.clientKey = [trustProxy](const HttpRequest& upgrade) {
        return ClientAddress::of(trustProxy, upgrade.header("X-Forwarded-For"), upgrade.remoteAddress);
    };
    route.opened = [this](const Connection& connection) { afterConnectionEstablished(connection); };
    route.message = [this](const Connection& connection, std::string text, std::function<void(bool)> done) {
        handleTextMessage(connection, std::move(text), std::move(done));
    };
    route.closed = [this](const Connection& connection) { afterConnectionClosed(connection); };
    return route;
}

void RpcWebSocketHandler::afterConnectionEstablished(const Connection& connection) {
    LockGuard lock(sessionsMutex_);
    sessions_.insert_or_assign(connection->id(), connection);
}

void RpcWebSocketHandler::afterConnectionClosed(const Connection& connection) {
    // Ends the subscriptions and gives back their replay slots; the push thread drops the
    // connection's pacer when it next takes its turn.
    removeSubscriptionsOf(connection->id());
    LockGuard lock(sessionsMutex_);
    sessions_.erase(connection->id());
}

// Follows the same rule as the route's client key, so connection limits, request rates and replay
// slots count a client by one address.
std::string RpcWebSocketHandler::clientIp(const Connection& connection) const {
    const HttpRequest& upgrade = connection->upgradeRequest();
    return ClientAddress::of(c_.rateLimitProps.getTrustProxy(), upgrade.header("X-Forwarded-For"),
                             upgrade.remoteAddress);
}

// Checks one message and passes it to the dispatcher. `done` gets true only for a failure that is
// not a JSON-RPC error; refusals and normal answers pass false.
void RpcWebSocketHandler::handleTextMessage(const Connection& connection, std::string text,
                                            std::function<void(bool)> done) {
    {
        LockGuard lock(sessionsMutex_);
        // Messages are taken only between the opened and closed callbacks of a connection.
        if (!sessions_.contains(connection->id())) {
            done(false);
            return;
        }
    }
    if (c_.rateLimitProps.getEnabled()) {
        const int32_t limit = c_.rateLimitProps.getRpcMaxBodyBytes();
        // The size is checked before the rate limiter is asked, so an oversized message does not
        // count as a request there. A negative limit works as 0 and refuses every text that is not
        // empty.
        if (text.size() > static_cast<std::size_t>(std::max(0, limit))) {
            send(connection, RpcDispatcher::tooLargeAnswer(limit));
            done(false);
            return;
        }
        if (!c_.rateLimit.tryAcquire(clientIp(connection))) {
            send(connection, kRateLimited);
            done(false);
            return;
        }
    }
    c_.dispatcher.handleAsync(
        text, [this, connection](const Json& request) { return intercept(connection, request); }, c_.later,
        [this, connection, done](std::optional<std::string> answer, std::exception_ptr failure) {
            if (failure) {
                logger()->error("WebSocket frame of {} failed: {}", connection->id(),
                                LogText::sanitize(messageOf(failure)));
                done(true);
                return;
            }
            // Without an answer, as for a notification, nothing is sent, but `done` still has to
            // be called.
            if (answer) send(connection, *answer);
            done(false);
        });
}

void RpcWebSocketHandler::send(const Connection& connection, WebSocketText text) {
    if (!connection->isOpen()) return;
    try {
        connection->send(std::move(text));
    } catch (const std::exception& e) {
        // A failed send ends this connection instead of reaching the caller, so a fan-out goes on
        // with its other subscribers.
        dropConnection(connection, e.what());
    }
}

void RpcWebSocketHandler::dropConnection(const Connection& connection, const std::string& why) {
    logger()->debug("Dropping WebSocket session {}: {}", connection->id(), why);
    // The subscriptions go before the close, so later fan-outs no longer pick this connection.
    removeSubscriptionsOf(connection->id());
    connection->close(CLOSE_UNRELIABLE);
}

// Answers the two subscription methods and returns nothing for other requests, which leaves them
// to the method table. A request without a string method is left to the dispatcher as well.
// Refusals are thrown as RpcException.
std::optional<Json> RpcWebSocketHandler::intercept(const Connection& connection, const Json& request) {
    const Json* method = request.find("method");
    if (method == nullptr || !method->isString()) return std::nullopt;
    const std::string& name = method->asString();
    const bool isSubscribe = name == SUBSCRIBE;
    if (!isSubscribe && name != UNSUBSCRIBE) return std::nullopt;

    std::optional<Json> named;
    if (const Json* params = request.find("params"); params != nullptr && !params->isNull()) {
        if (params->isObject()) {
            named = *params;
        } else if (params->isArray()) {
            const std::vector<std::string> names =
                isSubscribe ? std::vector<std::string>{"kind", "params"} : std::vector<std::string>{"subscription"};
            const Json::Array& items = params->asArray();
            // Also keeps `names[i]` in range below. Fewer items than names are fine, as the
            // readers report a missing parameter themselves.
            if (items.size() > names.size()) throw RpcErrors::invalidParams("Too many positional parameters");
            Json object = Json::object();
            // Positional parameters take names by their place: ["newBlocks", {"fromHeight": 5}]
            // becomes {"kind": "newBlocks", "params": {"fromHeight": 5}}.
            for (std::size_t i = 0; i < items.size(); ++i) object.set(names[i], items[i]);
            named = std::move(object);
        } else {
            throw RpcErrors::invalidParams("params must be an object or an array");
        }
    }
    if (isSubscribe) return subscribe(connection, named);
    const std::string id = Params(named).string("subscription");
    return Json::boolean(unsubscribe(connection, id));
}

std::string RpcWebSocketHandler::newSubscriptionId() const {
    // The first 16 hex digits of a random (version 4) UUID.
    Bytes bytes = c_.random.draw(8);
    // Puts the version digit 4 into the upper half of the seventh byte: 0xAB becomes 0x4B. It is
    // the 13th of the 16 hex digits.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    return ByteUtils::toHexString(bytes);
}

// Checks everything first, then takes a replay slot, registers the subscription and queues its
// replay, in that order. A refused request thus leaves neither a slot nor a registration behind.
Json RpcWebSocketHandler::subscribe(const Connection& connection, const std::optional<Json>& params) {
    std::size_t held = 0;
    {
        LockGuard lock(subscriptionsMutex_);
        const auto it = byConnection_.find(connection->id());
        if (it != byConnection_.end()) held = it->second.size();
    }
    if (held >= MAX_SUBSCRIPTIONS_PER_SESSION) {
        throw RpcException(RpcErrors::LIMIT, "At most " + std::to_string(MAX_SUBSCRIPTIONS_PER_SESSION) +
                                                 " subscriptions per connection");
    }
    const Params outer(params);
    const std::string kind = outer.string("kind");
    std::optional<Json> innerNode;
    if (const Json* inner = outer.raw("params")) {
        if (!inner->isObject()) throw RpcErrors::invalidParams("params must be an object");
        innerNode = *inner;
    }
    const Params inner(innerNode);

    auto subscription = std::make_shared<Subscription>();
    subscription->id = newSubscriptionId();
    subscription->kind = kind;
    subscription->session = connection;
    if (kind == KIND_NEW_BLOCKS) {
        subscription->includeTransactions = inner.boolValue("includeTransactions", false);
    } else if (kind == KIND_ADDRESS_ACTIVITY) {
        // The set joins repeated addresses, including those that differ only in case, so the limit
        // below counts distinct ones.
        for (std::string& address : inner.stringList("addresses"))
            subscription->addresses.insert(lowerAscii(std::move(address)));
        if (subscription->addresses.empty()) throw RpcErrors::invalidParams("addresses must not be empty");
        if (subscription->addresses.size() > MAX_WATCHED_ADDRESSES) {
            throw RpcException(RpcErrors::LIMIT,
                               "At most " + std::to_string(MAX_WATCHED_ADDRESSES) + " addresses per subscription");
        }
    } else {
        throw RpcErrors::invalidParams("Unknown subscription kind '" + kind + "' (newBlocks | addressActivity)");
    }
    // Read for both kinds, so a malformed fromHeight is refused for addressActivity too, although
    // only newBlocks uses it.
    const std::optional<int64_t> fromHeight = inner.optLong("fromHeight");
    const bool replays = kind == KIND_NEW_BLOCKS && fromHeight.has_value();
    if (replays) {
        // Replay slots are counted per client address, across all its connections. The address is
        // stored so that endReplay lowers the same counter later.
        subscription->client = clientIp(connection);
        LockGuard lock(replaysMutex_);
        std::size_t& running = replaysByClient_[subscription->client];
        if (running >= MAX_REPLAYS_PER_CLIENT) {
            throw RpcException(RpcErrors::LIMIT, "At most " + std::to_string(MAX_REPLAYS_PER_CLIENT) +
                                                     " replaying subscriptions per client");
        }
        ++running;
        // Set before the subscription becomes visible to fanOut. Otherwise a live block, say 50,
        // could go out first and raise `lastHeight`, and a replay from 10 would then skip 10 to 49
        // as already sent.
        subscription->replaying.store(true);
    }

    {
        LockGuard lock(subscriptionsMutex_);
        subscriptions_.insert_or_assign(subscription->id, subscription);
        byConnection_[connection->id()].insert(subscription->id);
        // A copy of the size that onBlockCommitted can read without the lock; it has to be updated
        // with every change of the map.
        subscriptionCount_.store(subscriptions_.size());
    }
    if (replays) {
        // Queued after the registration, because replayStep ends a replay whose subscription is
        // not in the map.
        enqueue([this, subscription, from = *fromHeight](std::stop_token) { addReplay(subscription, from); });
    }
    return Json::string(subscription->id);
}

bool RpcWebSocketHandler::unsubscribe(const Connection& connection, const std::string& id) {
    SubscriptionPtr removed;
    {
        LockGuard lock(subscriptionsMutex_);
        const auto it = subscriptions_.find(id);
        // An id held by another connection gets the same false as an unknown one, so a client can
        // cancel only its own subscriptions.
        if (it == subscriptions_.end() || it->second->session->id() != connection->id()) return false;
        // Keeps the subscription alive past the erase, for endReplay below.
        removed = it->second;
        subscriptions_.erase(it);
        if (const auto held = byConnection_.find(connection->id()); held != byConnection_.end()) {
            held->second.erase(id);
            if (held->second.empty()) byConnection_.erase(held);
        }
        subscriptionCount_.store(subscriptions_.size());
    }
    // Called after the subscriptions lock is released, so the two mutexes are not held together.
    endReplay(*removed);
    return true;
}

// May be called more than once for a connection, as when it is dropped and then reported closed;
// the second call finds nothing to remove.
void RpcWebSocketHandler::removeSubscriptionsOf(const std::string& connectionId) {
    std::vector<SubscriptionPtr> removed;
    {
        LockGuard lock(subscriptionsMutex_);
        const auto held = byConnection_.find(connectionId);
        if (held != byConnection_.end()) {
            for (const std::string& id : held->second) {
                if (const auto it = subscriptions_.find(id); it != subscriptions_.end()) {
                    removed.push_back(it->second);
                    subscriptions_.erase(it);
                }
            }
            byConnection_.erase(held);
        }
        subscriptionCount_.store(subscriptions_.size());
    }
    for (const SubscriptionPtr& s : removed) endReplay(*s);
}

void RpcWebSocketHandler::endReplay(Subscription& subscription) {
    // Cancelling, closing and reaching the tip can all end the same replay, on different threads.
    // The exchange lets only the first of them give the slot back.
    if (!subscription.replaying.exchange(false)) return;
    LockGuard lock(replaysMutex_);
    const auto it = replaysByClient_.find(subscription.client);
    // An entry that falls to 0 is removed, so the map holds only clients with a running replay.
    if (it != replaysByClient_.end() && --it->second == 0) replaysByClient_.erase(it);
}

std::size_t RpcWebSocketHandler::replaysOf(const std::string& client) const {
    LockGuard lock(replaysMutex_);
    const auto it = replaysByClient_.find(client);
    return it == replaysByClient_.end() ? 0 : it->second;
}

// Copies the handles so that a fan-out can send without holding the lock. A subscription cancelled
// meanwhile may therefore still get the block being sent.
std::vector<RpcWebSocketHandler::SubscriptionPtr> RpcWebSocketHandler::subscriptionsSnapshot() const {
    LockGuard lock(subscriptionsMutex_);
    std::vector<SubscriptionPtr> out;
    out.reserve(subscriptions_.size());
    for (const auto& [id, s] : subscriptions_) out.push_back(s);
    return out;
}

std::size_t RpcWebSocketHandler::sessionCount() const {
    LockGuard lock(sessionsMutex_);
    return sessions_.size();
}

std::size_t RpcWebSocketHandler::tasksQueued() const {
    LockGuard lock(pushMutex_);
    // A running total: taking a task from the queue does not lower it, and the wake-ups of waiting
    // replays are not counted.
    return tasksQueued_;
}

// ---- The push thread

bool RpcWebSocketHandler::enqueue(std::function<void(std::stop_token)> task, bool counted) {
    {
        LockGuard lock(pushMutex_);
        // False means that the task was dropped. The test also keeps the line below from starting
        // a new thread after `shutdown` has moved the old one out.
        if (pushStopped_) return false;
        pushQueue_.push_back(std::move(task));
        if (counted) ++tasksQueued_;
        // The thread starts with the first task, so a handler that never pushes has none.
        if (!pushThread_.joinable()) pushThread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    pushReady_.notify_one();
    return true;
}

// Loop of the push thread: each round runs one queued task or, if there is none, one turn of one
// connection's replays. Long replays therefore delay a new block by at most the turn in progress
// and the tasks queued before it.
void RpcWebSocketHandler::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "velmora-rpc-ws");
    PushState& push = *push_;
    while (true) {
        std::function<void(std::stop_token)> task;
        std::shared_ptr<Pacer> pacer;
        {
            UniqueLock lock(pushMutex_);
            const auto work = [&]() REQUIRES(pushMutex_) { return !pushQueue_.empty() || !push.ready.empty(); };
            // While pacers wait for their clients, the sleep ends after 500 ms even without work,
            // so that checkWaiting runs. Otherwise the thread sleeps until a task or the stop.
            if (push.waiting > 0) {
                pushReady_.wait_for(lock, stop, kWaitingCheck, work);
            } else {
                pushReady_.wait(lock, stop, work);
            }
            // Tasks still queued at the stop are not run.
            if (stop.stop_requested()) return;
            // Fan-outs and the bookkeeping go before the replays' turns.
            if (!pushQueue_.empty()) {
                task = std::move(pushQueue_.front());
                pushQueue_.pop_front();
            } else if (!push.ready.empty()) {
                pacer = std::move(push.ready.front());
                push.ready.pop_front();
            }
        }
        // A failure ends only this round; the thread goes on with the next task.
        try {
            if (task) task(stop);
            task = nullptr;
            if (pacer) pace(pacer, stop);
            // Called in every round, since a busy thread does not reach the timeout above. It
            // limits its own frequency.
            checkWaiting();
        } catch (const std::exception& e) {
            logger()->error("WebSocket push failed: {}", e.what());
        } catch (...) {
            logger()->error("WebSocket push failed");
        }
    }
}

// Can be called again, as by the destructor after an explicit stop; then there is no thread left
// to join. It must not be called on the push thread, which cannot join itself.
void RpcWebSocketHandler::shutdown() noexcept {
    std::jthread thread;
    {
        LockGuard lock(pushMutex_);
        pushStopped_ = true;
        pushQueue_.clear();
        // Moved out under the lock but joined without it, because `run` needs the same mutex to
        // wake up and see the stop.
        thread = std::move(pushThread_);
    }
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
    // No thread uses them any more.
    push_->ready.clear();
    push_->pacers.clear();
    push_->waiting = 0;
}

void RpcWebSocketHandler::onBlockCommitted(const BlockCommittedEvent& event) {
    // Spares the commit a queued task when nobody is subscribed.
    if (subscriptionCount_.load() == 0 || !event.block) return;
    // After the stop nothing is queued; the commit is not affected.
    enqueue([this, block = event.block](std::stop_token stop) {
        // The task holds the block itself, so it stays available until its fan-out has run.
        if (!stop.stop_requested()) fanOut(block);
    });
}

WebSocketText RpcWebSocketHandler::notificationText(const Subscription& subscription,
                                                    std::shared_ptr<const std::string> resultText) {
    // The writer's compact text of {"jsonrpc", "method", "params": {"subscription", "kind", "result"}}, with the
    // result written once per block rather than once per subscription.
    std::string head;
    head.reserve(128);
    head += R"({"jsonrpc":"2.0","method":)";
    head += Json::quote(NOTIFICATION);
    head += R"(,"params":{"subscription":)";
    head += Json::quote(subscription.id);
    head += R"(,"kind":)";
    head += Json::quote(subscription.kind);
    head += R"(,"result":)";
    // The closing braces end `params` and the message. The result text is shared between
    // subscribers, not copied into each head.
    return WebSocketText(std::move(head), std::move(resultText), "}}");
}

// Tells whether a transaction view names a watched address. `addresses` must already be in lower
// case, as `subscribe` stores them.
bool RpcWebSocketHandler::touches(const Json& view, const std::set<std::string>& addresses) {
    for (const char* member : {"senderAddress", "recipientAddress", "recipient"}) {
        const Json* value = view.find(member);
        if (value == nullptr || value->isNull()) continue;
        // A member that is not a string is compared by its JSON text.
        const std::string text = value->isString() ? value->asString() : value->write();
        if (addresses.contains(lowerAscii(text))) return true;
    }
    return false;
}

std::shared_ptr<const std::string> RpcWebSocketHandler::storedView(const std::string& hash, bool includeTransactions) {
    // The prefix keeps the two views of one block apart, with and without transactions.
    const std::string key = (includeTransactions ? "t:" : "h:") + hash;
    if (auto kept = push_->views.find(key)) return kept;
    std::optional<Json> view = c_.rpc.committedBlockView(hash, includeTransactions);
    // Not remembered in the cache, so a later call asks the service again.
    if (!view) return nullptr;
    auto text = shared(view->write());
    push_->views.put(key, text);
    return text;
}

// Sends one block to the subscriptions that were registered when the task started. Texts and
// transactions are fetched on first need and reused for the remaining subscribers.
void RpcWebSocketHandler::fanOut(const std::shared_ptr<const MainBlock>& block) {
    const std::vector<SubscriptionPtr> snapshot = subscriptionsSnapshot();
    if (snapshot.empty()) return;
    const std::string& hash = block->getHash();
    const int64_t height = block->getHeight();
    const auto viewOf = [&](bool includeTransactions) {
        if (auto stored = storedView(hash, includeTransactions)) return stored;
        // With no stored view, the text is made from the block object, with the same `false`
        // argument for both forms, and does not enter the cache.
        return shared(c_.rpc.blockView(*block, false).write());
    };
    Lazy headerView([&] { return viewOf(false); });
    Lazy fullView([&] { return viewOf(true); });
    std::optional<Json> txs;

    for (const SubscriptionPtr& s : snapshot) {
        // Inside the loop, so that a failure for one subscriber does not keep the block from the
        // others.
        try {
            if (s->kind == KIND_NEW_BLOCKS) {
                // A replay under way delivers this block itself when it reads the tip again.
                if (s->replaying.load()) continue;
                // A replay may have sent this block before its fan-out came up in the queue: with
                // `lastHeight` at 120, the task for block 120 sends nothing.
                if (height > s->lastHeight.load()) {
                    send(s->session,
                         notificationText(*s, s->includeTransactions ? fullView.text() : headerView.text()));
                    s->lastHeight.store(height);
                }
            } else {
                if (!txs) txs = c_.rpc.committedBlockTransactions(hash);
                if (!txs->isArray()) continue;
                for (const Json& view : txs->asArray()) {
                    // One push goes out per matching transaction, even if both its sender and its
                    // recipient are watched.
                    if (!touches(view, s->addresses)) continue;
                    const Json result = Json::object({{"blockHeight", Json::number(height)},
                                                      {"blockHash", Json::string(hash)},
                                                      {"transaction", view}});
                    send(s->session, notificationText(*s, shared(result.write())));
                }
            }
        } catch (const std::exception& e) {
            logger()->warn("Subscription fan-out for block #{} ({}) failed: {}", height, s->kind, e.what());
        } catch (...) {
            logger()->warn("Subscription fan-out for block #{} ({}) failed: null", height, s->kind);
        }
    }
}

void RpcWebSocketHandler::addReplay(const SubscriptionPtr& subscription, int64_t fromHeight) {
    PushState& push = *push_;
    const std::string& id = subscription->session->id();
    // A connection has one pacer for all its replays, so they share one backlog limit and one
    // place in the queue.
    auto& pacer = push.pacers[id];
    const bool fresh = pacer == nullptr;
    if (fresh) {
        pacer = std::make_shared<Pacer>();
        pacer->connection = subscription->session;
    }
    // Heights start at 1, so a fromHeight of 0 or below replays from 1.
    pacer->replays.push_back(Pacer::Replay{subscription, std::max<int64_t>(fromHeight, 1)});
    // An existing pacer is already in `ready` or waiting for its client; adding it again would
    // give it extra turns.
    if (fresh) push.ready.push_back(pacer);
}

void RpcWebSocketHandler::wake(const std::string& connectionId) {
    PushState& push = *push_;
    const auto it = push.pacers.find(connectionId);
    // By now the connection may be gone or checkWaiting may have resumed the pacer; then there is
    // nothing to do.
    if (it != push.pacers.end() && it->second->waiting) push.resume(it->second);
}

void RpcWebSocketHandler::checkWaiting() {
    PushState& push = *push_;
    const auto now = std::chrono::steady_clock::now();
    // Looks at the waiting pacers at most once per 500 ms, however often the loop calls it.
    if (now - push.lastWaitingCheck < kWaitingCheck) return;
    push.lastWaitingCheck = now;
    if (push.waiting == 0) return;
    for (auto& [id, pacer] : push.pacers) {
        if (!pacer->waiting) continue;
        // Its turn decides: a connection gone, a client too far behind, or room that came without a call.
        const WebSocketConnection::Backlog backlog = pacer->connection->backlog();
        // Resuming does not change `pacers`, so the loop may go on. A pacer resumed because of a
        // closed connection or a timeout is cleaned up by `pace`.
        if (!pacer->connection->isOpen() || backlog.writingForMillis > SEND_TIMEOUT_MS ||
            backlog.bytes <= REPLAY_WINDOW_BYTES / 2) {
            push.resume(pacer);
        }
    }
}

// One turn of a connection: its replays send a block each in rotation (A, B, A, B) until
// REPLAY_TURN blocks are handed over, the client falls behind or no replay is left. A pacer with
// work left then goes to the end of `ready`, so other connections get their turns.
void RpcWebSocketHandler::pace(const std::shared_ptr<Pacer>& pacer, std::stop_token stop) {
    PushState& push = *push_;
    const Connection& connection = pacer->connection;
    const auto finish = [&] {
        for (Pacer::Replay& r : pacer->replays) endReplay(*r.subscription);
        pacer->replays.clear();
        // `connection` refers into the pacer. It stays valid after this erase because `run` still
        // holds the pacer.
        push.pacers.erase(connection->id());
    };
    std::size_t handed = 0;
    while (!pacer->replays.empty() && handed < REPLAY_TURN && !stop.stop_requested()) {
        if (!connection->isOpen()) {
            finish();
            return;
        }
        const WebSocketConnection::Backlog backlog = connection->backlog();
        // Sending pauses above the full window and resumes at half of it, so a slow client does
        // not make the pacer stop and start for every block.
        if (backlog.bytes > REPLAY_WINDOW_BYTES) {
            // The next hand-over waits for the client; the send guard's time limit applies to it as it waits.
            if (backlog.writingForMillis > SEND_TIMEOUT_MS) {
                dropConnection(connection, "Send time limit (" + std::to_string(SEND_TIMEOUT_MS) + " ms) exceeded");
                finish();
                return;
            }
            // The callback carries the id rather than the pacer, so a late one finds nothing in
            // `wake` if the pacer is gone.
            const std::string id = connection->id();
            auto ready = [gate = gate_, id] {
                LockGuard lock(gate->mutex);
                if (gate->handler == nullptr) return;
                RpcWebSocketHandler* handler = gate->handler;
                // Only queues the wake-up. As `wake` runs on this same thread, it comes after the
                // flag and the counter below are set, even if the callback fires before
                // awaitBacklog returns.
                handler->enqueue([handler, id](std::stop_token) { handler->wake(id); }, false);
            };
            // False means that the callback will come, so the pacer leaves the rotation. True lets
            // the hand-over go on at once.
            if (!connection->awaitBacklog(REPLAY_WINDOW_BYTES / 2, std::move(ready))) {
                pacer->waiting = true;
                ++push.waiting;
                return;
            }
        }
        Pacer::Replay replay = std::move(pacer->replays.front());
        pacer->replays.pop_front();
        if (replayStep(*replay.subscription, replay.next)) {
            pacer->replays.push_back(std::move(replay));  // the connection's replays take turns
            ++handed;
        } else {
            // The replay is already out of the queue. With its flag cleared, fanOut delivers the
            // following blocks.
            endReplay(*replay.subscription);
        }
    }
    if (pacer->replays.empty()) {
        finish();
    } else if (!stop.stop_requested()) {
        push.ready.push_back(pacer);
    }
}

// Sends at most one block, the next one not yet delivered, and moves `next` past it. False ends
// the replay: the tip is reached, the subscription is gone or something failed.
bool RpcWebSocketHandler::replayStep(Subscription& subscription, int64_t& next) {
    PushState& push = *push_;
    try {
        {
            LockGuard lock(subscriptionsMutex_);
            if (!subscriptions_.contains(subscription.id)) return false;
        }
        while (true) {
            // Pages start at multiples of REPLAY_PAGE, so replays at nearby heights share them:
            // with a page of 100, height 250 belongs to the page from 200.
            const int64_t first = next - next % REPLAY_PAGE;
            auto span = push.spans.find(first);
            // A page cut short by the tip is read again once `next` passes its end: read up to
            // 250, it serves 250 but not 251.
            if (span == push.spans.end() || next > span->second.readTo) {
                // The tip is read again for every page read.
                const int64_t tip = c_.blockManager.lastBlock()->getHeight();
                if (next > tip) return false;
                const int64_t end = std::min(tip, first + (REPLAY_PAGE - 1));
                std::vector<int64_t> heights;
                heights.reserve(static_cast<std::size_t>(end - first + 1));
                for (int64_t h = first; h <= end; ++h) heights.push_back(h);
                PushState::Span read;
                read.readTo = end;
                // The page is read from its first height, not from `next`, so that a replay
                // starting lower can use it too.
                for (const auto& b : c_.blockManager.allByHeightIn(heights)) {
                    if (std::dynamic_pointer_cast<MainBlock>(b)) read.blocks.emplace_back(b->getHeight(), b->getHash());
                }
                // The order of the result is not relied on; lower_bound below needs ascending
                // heights.
                std::sort(read.blocks.begin(), read.blocks.end());
                // A page that is only read again keeps its place, so each key stands in
                // `spanOrder` once. The front dropped here is an older page, not the one being
                // read.
                if (span == push.spans.end()) {
                    push.spanOrder.push_back(first);
                    if (push.spanOrder.size() > kCachedSpans) {
                        push.spans.erase(push.spanOrder.front());
                        push.spanOrder.pop_front();
                    }
                }
                span = push.spans.insert_or_assign(first, std::move(read)).first;
            }
            const auto& blocks = span->second.blocks;
            auto it = std::lower_bound(blocks.begin(), blocks.end(), next,
                                       [](const auto& entry, int64_t height) { return entry.first < height; });
            // Passes over heights that this subscription has already been sent.
            for (; it != blocks.end() && it->first <= subscription.lastHeight.load(); ++it) {
            }
            if (it == blocks.end()) {
                // Nothing is left in the part read so far. The next round takes the following
                // page, reads this one further or finds the tip reached.
                next = span->second.readTo + 1;
                continue;
            }
            const auto [height, hash] = *it;
            // Advanced before the view is fetched, so that a block without a view is skipped
            // instead of being tried again without end.
            next = height + 1;
            std::shared_ptr<const std::string> view = storedView(hash, subscription.includeTransactions);
            if (!view) {
                // Gone from the store since the page was read: the view of the block object, if it is there.
                for (const auto& b : c_.blockManager.allByHeightIn({height})) {
                    if (auto main = std::dynamic_pointer_cast<MainBlock>(b)) {
                        view = shared(c_.rpc.blockView(*main, false).write());
                    }
                }
                if (!view) continue;
            }
            send(subscription.session, notificationText(subscription, std::move(view)));
            // Recorded so that fanOut, after the replay ends, does not send this height again.
            subscription.lastHeight.store(height);
            return true;
        }
    } catch (const std::exception& e) {
        // The failure is logged and ends only this replay; the connection's other replays keep
        // their turns.
        logger()->warn("Replay for subscription {} stopped: {}", subscription.id, e.what());
    } catch (...) {
        logger()->warn("Replay for subscription {} stopped: null", subscription.id);
    }
    return false;
}

}  // namespace velmora
