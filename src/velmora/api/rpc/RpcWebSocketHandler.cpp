#include "velmora/api/rpc/RpcWebSocketHandler.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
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

constexpr std::size_t kMinMessageBound = 1u << 20;

const std::string kRateLimited =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32004,"message":"Rate limit exceeded"}})";

std::string lowerAscii(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

std::string messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "null";
    }
}

// A value of the fan-out built on first use, and built anew by the next user after a failure.
class Lazy {
public:
    explicit Lazy(std::function<Json()> build) : build_(std::move(build)) {}

    // The value's JSON text.
    const std::string& text() {
        if (!text_) text_ = value().write();
        return *text_;
    }
    const Json& value() {
        if (!value_) value_ = build_();
        return *value_;
    }

private:
    std::function<Json()> build_;
    std::optional<Json> value_;
    std::optional<std::string> text_;
};

}  // namespace

RpcWebSocketHandler::RpcWebSocketHandler(Collaborators collaborators)
    : c_(std::move(collaborators)), gate_(std::make_shared<Gate>()) {
    gate_->handler = this;
}

RpcWebSocketHandler::~RpcWebSocketHandler() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->handler = nullptr;
    }
    shutdown();
}

std::function<void(const BlockCommittedEvent&)> RpcWebSocketHandler::blockListener() {
    return [gate = gate_](const BlockCommittedEvent& event) {
        std::lock_guard lock(gate->mutex);
        if (gate->handler != nullptr) gate->handler->onBlockCommitted(event);
    };
}

HttpServer::WebSocketRoute RpcWebSocketHandler::route() {
    HttpServer::WebSocketRoute route;
    route.path = PATH;
    const int64_t body = std::max<int64_t>(0, c_.rateLimitProps.getRpcMaxBodyBytes());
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
    std::lock_guard lock(sessionsMutex_);
    sessions_.insert_or_assign(connection->id(), connection);
}

void RpcWebSocketHandler::afterConnectionClosed(const Connection& connection) {
    removeSubscriptionsOf(connection->id());
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(connection->id());
}

std::string RpcWebSocketHandler::clientIp(const Connection& connection) const {
    const HttpRequest& upgrade = connection->upgradeRequest();
    return ClientAddress::of(c_.rateLimitProps.getTrustProxy(), upgrade.header("X-Forwarded-For"),
                             upgrade.remoteAddress);
}

void RpcWebSocketHandler::handleTextMessage(const Connection& connection, std::string text,
                                            std::function<void(bool)> done) {
    {
        std::lock_guard lock(sessionsMutex_);
        if (!sessions_.contains(connection->id())) {
            done(false);
            return;
        }
    }
    if (c_.rateLimitProps.getEnabled()) {
        const int32_t limit = c_.rateLimitProps.getRpcMaxBodyBytes();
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
            if (answer) send(connection, *answer);
            done(false);
        });
}

void RpcWebSocketHandler::send(const Connection& connection, const std::string& text) {
    if (!connection->isOpen()) return;
    try {
        connection->send(text);
    } catch (const std::exception& e) {
        logger()->debug("Dropping WebSocket session {}: {}", connection->id(), e.what());
        removeSubscriptionsOf(connection->id());
        connection->close(CLOSE_UNRELIABLE);
    }
}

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
            if (items.size() > names.size()) throw RpcErrors::invalidParams("Too many positional parameters");
            Json object = Json::object();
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
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    return ByteUtils::toHexString(bytes);
}

Json RpcWebSocketHandler::subscribe(const Connection& connection, const std::optional<Json>& params) {
    std::size_t held = 0;
    {
        std::lock_guard lock(subscriptionsMutex_);
        for (const auto& [id, s] : subscriptions_) {
            if (s->session->id() == connection->id()) ++held;
        }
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
    const std::optional<int64_t> fromHeight = inner.optLong("fromHeight");

    {
        std::lock_guard lock(subscriptionsMutex_);
        subscriptions_.insert_or_assign(subscription->id, subscription);
        subscriptionCount_.store(subscriptions_.size());
    }
    if (kind == KIND_NEW_BLOCKS && fromHeight) {
        enqueue([this, subscription, from = *fromHeight](std::stop_token stop) { replay(subscription, from, stop); });
    }
    return Json::string(subscription->id);
}

bool RpcWebSocketHandler::unsubscribe(const Connection& connection, const std::string& id) {
    std::lock_guard lock(subscriptionsMutex_);
    const auto it = subscriptions_.find(id);
    if (it == subscriptions_.end() || it->second->session->id() != connection->id()) return false;
    subscriptions_.erase(it);
    subscriptionCount_.store(subscriptions_.size());
    return true;
}

void RpcWebSocketHandler::removeSubscriptionsOf(const std::string& connectionId) {
    std::lock_guard lock(subscriptionsMutex_);
    std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second->session->id() == connectionId; });
    subscriptionCount_.store(subscriptions_.size());
}

std::vector<RpcWebSocketHandler::SubscriptionPtr> RpcWebSocketHandler::subscriptionsSnapshot() const {
    std::lock_guard lock(subscriptionsMutex_);
    std::vector<SubscriptionPtr> out;
    out.reserve(subscriptions_.size());
    for (const auto& [id, s] : subscriptions_) out.push_back(s);
    return out;
}

std::size_t RpcWebSocketHandler::sessionCount() const {
    std::lock_guard lock(sessionsMutex_);
    return sessions_.size();
}

std::size_t RpcWebSocketHandler::tasksQueued() const {
    std::lock_guard lock(pushMutex_);
    return tasksQueued_;
}

// ---- The push thread

bool RpcWebSocketHandler::enqueue(std::function<void(std::stop_token)> task) {
    {
        std::lock_guard lock(pushMutex_);
        if (pushStopped_) return false;
        pushQueue_.push_back(std::move(task));
        ++tasksQueued_;
        if (!pushThread_.joinable()) pushThread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    pushReady_.notify_one();
    return true;
}

void RpcWebSocketHandler::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "velmora-rpc-ws");
    while (true) {
        std::function<void(std::stop_token)> task;
        {
            std::unique_lock lock(pushMutex_);
            pushReady_.wait(lock, stop, [this] { return !pushQueue_.empty(); });
            if (stop.stop_requested()) return;
            task = std::move(pushQueue_.front());
            pushQueue_.pop_front();
        }
        try {
            task(stop);
        } catch (const std::exception& e) {
            logger()->error("WebSocket push failed: {}", e.what());
        } catch (...) {
            logger()->error("WebSocket push failed");
        }
    }
}

void RpcWebSocketHandler::shutdown() noexcept {
    std::jthread thread;
    {
        std::lock_guard lock(pushMutex_);
        pushStopped_ = true;
        pushQueue_.clear();
        thread = std::move(pushThread_);
    }
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

void RpcWebSocketHandler::onBlockCommitted(const BlockCommittedEvent& event) {
    if (subscriptionCount_.load() == 0 || !event.block) return;
    // After the stop nothing is queued; the commit is not affected.
    enqueue([this, block = event.block](std::stop_token stop) {
        if (!stop.stop_requested()) fanOut(block);
    });
}

std::string RpcWebSocketHandler::notificationText(const Subscription& subscription, const std::string& resultText) {
    // The writer's compact text of {"jsonrpc", "method", "params": {"subscription", "kind", "result"}}, with the
    // result written once per block rather than once per subscription.
    std::string out;
    out.reserve(resultText.size() + 128);
    out += R"({"jsonrpc":"2.0","method":)";
    out += Json::quote(NOTIFICATION);
    out += R"(,"params":{"subscription":)";
    out += Json::quote(subscription.id);
    out += R"(,"kind":)";
    out += Json::quote(subscription.kind);
    out += R"(,"result":)";
    out += resultText;
    out += "}}";
    return out;
}

bool RpcWebSocketHandler::touches(const Json& view, const std::set<std::string>& addresses) {
    for (const char* member : {"senderAddress", "recipientAddress", "recipient"}) {
        const Json* value = view.find(member);
        if (value == nullptr || value->isNull()) continue;
        const std::string text = value->isString() ? value->asString() : value->write();
        if (addresses.contains(lowerAscii(text))) return true;
    }
    return false;
}

void RpcWebSocketHandler::fanOut(const std::shared_ptr<const MainBlock>& block) {
    const std::vector<SubscriptionPtr> snapshot = subscriptionsSnapshot();
    if (snapshot.empty()) return;
    const std::string& hash = block->getHash();
    const int64_t height = block->getHeight();
    Lazy headerView([&] {
        if (auto view = c_.rpc.committedBlockView(hash, false)) return std::move(*view);
        return c_.rpc.blockView(*block, false);
    });
    Lazy fullView([&] {
        if (auto view = c_.rpc.committedBlockView(hash, true)) return std::move(*view);
        return c_.rpc.blockView(*block, false);
    });
    Lazy txs([&] { return c_.rpc.committedBlockTransactions(hash); });

    for (const SubscriptionPtr& s : snapshot) {
        try {
            if (s->kind == KIND_NEW_BLOCKS) {
                if (height > s->lastHeight.load()) {
                    send(s->session,
                         notificationText(*s, s->includeTransactions ? fullView.text() : headerView.text()));
                    s->lastHeight.store(height);
                }
            } else {
                const Json& list = txs.value();
                if (!list.isArray()) continue;
                for (const Json& view : list.asArray()) {
                    if (!touches(view, s->addresses)) continue;
                    const Json result = Json::object({{"blockHeight", Json::number(height)},
                                                      {"blockHash", Json::string(hash)},
                                                      {"transaction", view}});
                    send(s->session, notificationText(*s, result.write()));
                }
            }
        } catch (const std::exception& e) {
            logger()->warn("Subscription fan-out for block #{} ({}) failed: {}", height, s->kind, e.what());
        } catch (...) {
            logger()->warn("Subscription fan-out for block #{} ({}) failed: null", height, s->kind);
        }
    }
}

void RpcWebSocketHandler::replay(const SubscriptionPtr& subscription, int64_t fromHeight, std::stop_token stop) {
    try {
        int64_t start = std::max<int64_t>(fromHeight, 1);
        while (!stop.stop_requested()) {
            {
                std::lock_guard lock(subscriptionsMutex_);
                if (!subscriptions_.contains(subscription->id)) return;
            }
            const int64_t tip = c_.blockManager.lastBlock()->getHeight();
            if (start > tip) return;
            const int64_t end = std::min(tip, start + (REPLAY_PAGE - 1));
            std::vector<int64_t> heights;
            heights.reserve(static_cast<std::size_t>(end - start + 1));
            for (int64_t h = start; h <= end; ++h) heights.push_back(h);
            std::vector<std::shared_ptr<MainBlock>> mains;
            for (const auto& b : c_.blockManager.allByHeightIn(heights)) {
                if (auto main = std::dynamic_pointer_cast<MainBlock>(b)) mains.push_back(std::move(main));
            }
            std::sort(mains.begin(), mains.end(),
                      [](const auto& a, const auto& b) { return a->getHeight() < b->getHeight(); });
            for (const auto& main : mains) {
                if (stop.stop_requested()) return;
                if (main->getHeight() <= subscription->lastHeight.load()) continue;
                std::optional<Json> view =
                    c_.rpc.committedBlockView(main->getHash(), subscription->includeTransactions);
                if (!view) view = c_.rpc.blockView(*main, false);
                send(subscription->session, notificationText(*subscription, view->write()));
                subscription->lastHeight.store(main->getHeight());
            }
            start = end + 1;
        }
    } catch (const std::exception& e) {
        logger()->warn("Replay for subscription {} stopped: {}", subscription->id, e.what());
    } catch (...) {
        logger()->warn("Replay for subscription {} stopped: null", subscription->id);
    }
}

}  // namespace velmora
