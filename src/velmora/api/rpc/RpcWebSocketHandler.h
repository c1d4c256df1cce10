#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/util/Json.h"

namespace velmora {

class ApiRateLimitFilter;
class ApiRateLimitProperties;
class BlockManager;
struct BlockCommittedEvent;
class EntropySource;
class MainBlock;
class VelmoraRpcService;

// JSON-RPC over WebSocket at "/rpc/ws": every text frame is a request or a batch as a POST to "/rpc" would
// carry it, answered in one frame; velmora_subscribe and velmora_unsubscribe exist only here. Subscriptions are
// served by one push thread, "velmora-rpc-ws", which replays past blocks to a new "newBlocks" subscription and
// fans out every committed main block; the committing thread only queues.
class RpcWebSocketHandler {
public:
    using Connection = std::shared_ptr<WebSocketConnection>;

    static constexpr const char* PATH = "/rpc/ws";
    static constexpr const char* SUBSCRIBE = "velmora_subscribe";
    static constexpr const char* UNSUBSCRIBE = "velmora_unsubscribe";
    static constexpr const char* NOTIFICATION = "velmora_subscription";
    static constexpr const char* KIND_NEW_BLOCKS = "newBlocks";
    static constexpr const char* KIND_ADDRESS_ACTIVITY = "addressActivity";
    static constexpr int64_t SEND_TIMEOUT_MS = WebSocketConnection::SEND_TIMEOUT_MS;
    static constexpr std::size_t SEND_BUFFER_BYTES = WebSocketConnection::SEND_BUFFER_BYTES;
    static constexpr std::size_t MAX_SUBSCRIPTIONS_PER_SESSION = 16;
    static constexpr std::size_t MAX_WATCHED_ADDRESSES = 1000;
    static constexpr int64_t REPLAY_PAGE = 100;
    // The close status of a connection dropped by its send guard.
    static constexpr uint16_t CLOSE_UNRELIABLE = 4500;

    struct Subscription {
        std::string id;
        std::string kind;
        Connection session;
        bool includeTransactions = false;
        std::set<std::string> addresses;  // lower case
        std::atomic<int64_t> lastHeight{-1};
    };
    using SubscriptionPtr = std::shared_ptr<Subscription>;

    struct Collaborators {
        const RpcDispatcher& dispatcher;
        const VelmoraRpcService& rpc;
        const BlockManager& blockManager;
        ApiRateLimitFilter& rateLimit;
        const ApiRateLimitProperties& rateLimitProps;
        // Runs the next look of a waiting call (the server's timers).
        RpcDispatcher::Later later;
        const EntropySource& random;
    };

    explicit RpcWebSocketHandler(Collaborators collaborators);
    ~RpcWebSocketHandler();
    RpcWebSocketHandler(const RpcWebSocketHandler&) = delete;
    RpcWebSocketHandler& operator=(const RpcWebSocketHandler&) = delete;

    // The endpoint for the server: message bound max(2 x rpc-max-body-bytes, 1 MiB), and the connection bounds
    // of the settings.
    HttpServer::WebSocketRoute route();

    void afterConnectionEstablished(const Connection& connection);
    void handleTextMessage(const Connection& connection, std::string text, std::function<void(bool failed)> done);
    void afterConnectionClosed(const Connection& connection);

    // The one outgoing path: a failed hand-over drops the connection's subscriptions and closes it with 4500.
    void send(const Connection& connection, const std::string& text);

    // What to subscribe to the ledger's committed blocks (after commit): it reaches this handler while it lives.
    std::function<void(const BlockCommittedEvent&)> blockListener();
    // Listener of committed main blocks, on the committing thread: queues one fan-out, none without subscribers.
    void onBlockCommitted(const BlockCommittedEvent& event);
    // Stops the push thread at once; queued fan-outs and replays are dropped.
    void shutdown() noexcept;

    // The registry as it is now.
    std::vector<SubscriptionPtr> subscriptionsSnapshot() const;
    std::size_t sessionCount() const;
    // Tasks queued on the push thread since it was built.
    std::size_t tasksQueued() const;

private:
    std::optional<Json> intercept(const Connection& connection, const Json& request);
    Json subscribe(const Connection& connection, const std::optional<Json>& params);
    bool unsubscribe(const Connection& connection, const std::string& id);
    void removeSubscriptionsOf(const std::string& connectionId);
    std::string clientIp(const Connection& connection) const;
    std::string newSubscriptionId() const;

    // The push thread.
    bool enqueue(std::function<void(std::stop_token)> task);
    void run(std::stop_token stop);
    void fanOut(const std::shared_ptr<const MainBlock>& block);
    void replay(const SubscriptionPtr& subscription, int64_t fromHeight, std::stop_token stop);
    // The notification text, with the result already written.
    static std::string notificationText(const Subscription& subscription, const std::string& resultText);
    static bool touches(const Json& transactionView, const std::set<std::string>& addresses);

    struct Gate {
        std::mutex mutex;
        RpcWebSocketHandler* handler = nullptr;
    };

    Collaborators c_;
    std::shared_ptr<Gate> gate_;

    mutable std::mutex sessionsMutex_;
    std::map<std::string, Connection> sessions_;
    mutable std::mutex subscriptionsMutex_;
    std::map<std::string, SubscriptionPtr> subscriptions_;
    std::atomic<std::size_t> subscriptionCount_{0};

    mutable std::mutex pushMutex_;
    std::condition_variable_any pushReady_;
    std::deque<std::function<void(std::stop_token)>> pushQueue_;
    std::size_t tasksQueued_ = 0;
    bool pushStopped_ = false;
    std::jthread pushThread_;
};

}  // namespace velmora
