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
#include "velmora/util/Mutex.h"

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
//
// A client that reads slowly or never costs only itself: the push thread never waits for a socket, a fan-out
// goes before any replay, and replays are paced per connection: a connection's replays hand over their next
// notifications only while less than REPLAY_WINDOW_BYTES wait in its send guard, in turns of at most
// REPLAY_TURN notifications, and otherwise wait until its client has read. Block views are built once per block
// and shared by every subscription and connection that carries them. A fan-out leaves a subscription alone while
// its replay runs: the replay reads the tip again and delivers the blocks committed meanwhile, without a gap.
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
    // Replays running at once for one client address (its connections together).
    static constexpr std::size_t MAX_REPLAYS_PER_CLIENT = 32;
    static constexpr std::size_t REPLAY_WINDOW_BYTES = 256u << 10;
    static constexpr std::size_t REPLAY_TURN = 16;
    // The block views kept for replays and fan-outs, least recently used first out.
    static constexpr std::size_t VIEW_CACHE_BYTES = 32u << 20;
    // The close status of a connection dropped by its send guard.
    static constexpr uint16_t CLOSE_UNRELIABLE = 4500;

    struct Subscription {
        std::string id;
        std::string kind;
        Connection session;
        bool includeTransactions = false;
        std::set<std::string> addresses;  // lower case
        std::atomic<int64_t> lastHeight{-1};
        // While its replay has not reached the tip; its client's replay place is given back on the change.
        std::atomic<bool> replaying{false};
        std::string client;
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
    void send(const Connection& connection, WebSocketText text);

    // What to subscribe to the ledger's committed blocks (after commit): it reaches this handler while it lives.
    std::function<void(const BlockCommittedEvent&)> blockListener();
    // Listener of committed main blocks, on the committing thread: queues one fan-out, none without subscribers.
    void onBlockCommitted(const BlockCommittedEvent& event);
    // Stops the push thread at once; queued fan-outs and replays are dropped.
    void shutdown() noexcept;

    // The registry as it is now.
    std::vector<SubscriptionPtr> subscriptionsSnapshot() const;
    std::size_t sessionCount() const;
    // Fan-outs and replays queued on the push thread since it was built.
    std::size_t tasksQueued() const;
    // Replays under way for a client address.
    std::size_t replaysOf(const std::string& client) const;

private:
    std::optional<Json> intercept(const Connection& connection, const Json& request);
    Json subscribe(const Connection& connection, const std::optional<Json>& params);
    bool unsubscribe(const Connection& connection, const std::string& id);
    void removeSubscriptionsOf(const std::string& connectionId);
    void endReplay(Subscription& subscription);
    void dropConnection(const Connection& connection, const std::string& why);
    std::string clientIp(const Connection& connection) const;
    std::string newSubscriptionId() const;

    // The push thread.
    struct PushState;
    struct Pacer;
    bool enqueue(std::function<void(std::stop_token)> task, bool counted = true);
    void run(std::stop_token stop);
    void fanOut(const std::shared_ptr<const MainBlock>& block);
    void addReplay(const SubscriptionPtr& subscription, int64_t fromHeight);
    void pace(const std::shared_ptr<Pacer>& pacer, std::stop_token stop);
    void wake(const std::string& connectionId);
    void checkWaiting();
    // Delivers the replay's next block; false when the replay has ended.
    bool replayStep(Subscription& subscription, int64_t& next);
    // The stored view of a block, built once while it is kept; null when the store holds no such block.
    std::shared_ptr<const std::string> storedView(const std::string& hash, bool includeTransactions);
    // The notification frame, around the result's text.
    static WebSocketText notificationText(const Subscription& subscription,
                                          std::shared_ptr<const std::string> resultText);
    static bool touches(const Json& transactionView, const std::set<std::string>& addresses);

    struct Gate {
        Mutex mutex;
        RpcWebSocketHandler* handler GUARDED_BY(mutex) = nullptr;
    };

    Collaborators c_;
    std::shared_ptr<Gate> gate_;

    mutable Mutex sessionsMutex_;
    std::map<std::string, Connection> sessions_ GUARDED_BY(sessionsMutex_);
    mutable Mutex subscriptionsMutex_;
    std::map<std::string, SubscriptionPtr> subscriptions_ GUARDED_BY(subscriptionsMutex_);
    // The ids of each connection's subscriptions: counting and dropping them walks no other connection's.
    std::map<std::string, std::set<std::string>> byConnection_ GUARDED_BY(subscriptionsMutex_);
    std::atomic<std::size_t> subscriptionCount_{0};

    mutable Mutex pushMutex_;
    std::condition_variable_any pushReady_;
    std::deque<std::function<void(std::stop_token)>> pushQueue_ GUARDED_BY(pushMutex_);
    std::size_t tasksQueued_ GUARDED_BY(pushMutex_) = 0;
    bool pushStopped_ GUARDED_BY(pushMutex_) = false;
    mutable Mutex replaysMutex_;
    std::map<std::string, std::size_t> replaysByClient_ GUARDED_BY(replaysMutex_);
    // The push thread's own: paced connections and the shared views.
    std::unique_ptr<PushState> push_;
    std::jthread pushThread_;
};

}  // namespace velmora
