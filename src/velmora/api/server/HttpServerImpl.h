#pragma once

// The HTTP server's own state, shared by its sessions; like them, only api/server's sources include it.

#include <atomic>
#include <boost/asio.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/api/server/HttpServer.h"
#include "velmora/api/server/HttpServerLog.h"
#include "velmora/api/server/HttpWorkerPool.h"
#include "velmora/util/Mutex.h"

namespace velmora {

namespace httpserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using Route = HttpServer::Route;
using WebSocketRoute = HttpServer::WebSocketRoute;
using Handler = HttpServer::Handler;
using Filter = HttpServer::Filter;
using Respond = HttpServer::Respond;
inline constexpr std::size_t DEFAULT_BODY_LIMIT = HttpServer::DEFAULT_BODY_LIMIT;

inline HttpResponse plain(int status) {
    HttpResponse r;
    r.status = status;
    return r;
}

// A live connection, as the server sees it at shutdown.
class Connection {
public:
    virtual ~Connection() = default;
    // Only while no I/O thread runs.
    virtual void closeNow() noexcept = 0;
};

}  // namespace httpserver

struct HttpServer::Impl {
    Options options;
    std::vector<Filter> filters;
    std::map<std::string, Route, std::less<>> routes;
    Fallback fallback;
    Refusal refusal;
    // The server's own answer with that status to a request for `path`.
    HttpResponse refused(std::string_view path, int status) const noexcept {
        try {
            if (refusal) return refusal(path, status);
        } catch (...) {
            // The bare status still tells the client.
        }
        return httpserver::plain(status);
    }
    // Before the loop: connections that the loop's queue still holds at its end give their places back here.
    std::map<std::string, WebSocketRoute, std::less<>> webSockets;
    // Open WebSocket connections, in all and by client key.
    Mutex webSocketMutex;
    int32_t webSocketCount GUARDED_BY(webSocketMutex) = 0;
    std::map<std::string, int32_t, std::less<>> webSocketsByClient GUARDED_BY(webSocketMutex);
    std::atomic<uint64_t> webSocketIds{0};

    // An event loop whose services can be shut down apart from its destruction.
    struct Loop : boost::asio::io_context {
        explicit Loop(int concurrencyHint) : boost::asio::io_context(concurrencyHint) {}
        void shutdownServices() { shutdown(); }
    };
    // One event loop per I/O thread, each connection on one of them for its life: with one loop shared by all
    // threads, its queue's lock was where the threads met on every read and write.
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::atomic<std::size_t> nextLoop{0};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    boost::asio::io_context& io() { return *loops.front(); }
    boost::asio::io_context& anyLoop() {
        return *loops[nextLoop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
    }
    std::vector<std::jthread> ioThreads;
    std::unique_ptr<httpserver::HttpWorkerPool> workers;
    std::atomic<bool> running{false};
    uint16_t boundPort = 0;
    Mutex connectionsMutex;
    std::vector<std::weak_ptr<httpserver::Connection>> connections GUARDED_BY(connectionsMutex);
    void track(const std::shared_ptr<httpserver::Connection>& connection) {
        LockGuard lock(connectionsMutex);
        std::erase_if(connections, [](const std::weak_ptr<httpserver::Connection>& c) { return c.expired(); });
        connections.push_back(connection);
    }

    // Takes a place for a new connection of `client`, or false when a bound is reached.
    bool reserveWebSocket(const WebSocketRoute& route, const std::string& client) {
        LockGuard lock(webSocketMutex);
        int32_t& ofClient = webSocketsByClient[client];
        if (webSocketCount >= route.maxConnections || ofClient >= route.maxConnectionsPerClient) {
            if (ofClient == 0) webSocketsByClient.erase(client);
            return false;
        }
        ++webSocketCount;
        ++ofClient;
        return true;
    }

    void releaseWebSocket(const std::string& client) {
        LockGuard lock(webSocketMutex);
        --webSocketCount;
        const auto it = webSocketsByClient.find(client);
        if (it != webSocketsByClient.end() && --it->second <= 0) webSocketsByClient.erase(it);
    }

    explicit Impl(Options o) : options(std::move(o)) {}
    // A handler still queued on one loop can hold a connection of another: every loop drops its handlers before
    // any of them is destroyed, so that no connection outlives the loop it belongs to.
    ~Impl() { dropLoops(); }
    void dropLoops() {
        for (auto& loop : loops) loop->shutdownServices();
        work.clear();
        acceptor.reset();
        loops.clear();
    }

    void accept();

    // The route of the path itself, else the longest prefix route it begins with; null when none. The table
    // is fixed once the server runs, so this reads it without a lock.
    const Route* match(std::string_view path) const {
        if (const auto it = routes.find(path); it != routes.end()) return &it->second;
        const Route* best = nullptr;
        for (const auto& [routePath, route] : routes) {
            if (route.prefix && path.starts_with(routePath) &&
                (best == nullptr || routePath.size() > best->path.size()))
                best = &route;
        }
        return best;
    }
};

}  // namespace velmora
