#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/api/server/HttpMessage.h"
#include "velmora/api/server/WebSocketConnection.h"

namespace velmora {

// The node's one HTTP/1.1 server: keep-alive connections served by their own I/O threads, a route table by
// exact path, request filters that see each request's head before its body is read, cross-origin handling,
// and a fixed pool of worker threads on which every handler runs, so that I/O never waits for a handler.
class HttpServer {
public:
    // Sends the answer of one request; may be called from any thread, once (later calls are ignored).
    using Respond = std::function<void(HttpResponse)>;
    // Runs on a worker thread; answers now or later through `respond`.
    using Handler = std::function<void(HttpRequest& request, Respond respond)>;
    // Sees the head of every request (no body yet), in the order added, before routing and cross-origin
    // handling; a response refuses the request.
    using Filter = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

    // Bodies of routes that name no limit of their own.
    static constexpr std::size_t DEFAULT_BODY_LIMIT = 1u << 20;

    struct Route {
        std::string path;
        std::map<std::string, Handler> methods;  // by HTTP method
        // Also takes every path that begins with `path` and has no route of its own; the longest such path
        // wins. The handler reads what follows from the request's path.
        bool prefix = false;
        // Answers the methods not in `methods` when set (cross-origin preflights still allow only those);
        // otherwise they get a plain 405.
        Handler otherMethods;
        bool crossOrigin = true;   // cross-origin requests from every origin
        bool producesJson = true;  // an Accept header that rules JSON out is answered 406
        std::size_t bodyLimit = DEFAULT_BODY_LIMIT;
        // Over the limit: true hands the request on with bodyTooLarge set (the connection closes after the
        // answer); false answers 413.
        bool oversizeToHandler = false;
    };

    // A path served as WebSocket: upgrades are accepted from every origin, without sub-protocol. A connection's
    // frames are handled one at a time, in arrival order, on the worker threads.
    struct WebSocketRoute {
        using Connection = std::shared_ptr<WebSocketConnection>;
        std::string path;
        // A larger incoming message closes the connection with 1009.
        std::size_t maxMessageBytes = DEFAULT_BODY_LIMIT;
        // Open connections of the server and of one client; an upgrade beyond either is answered 503.
        int32_t maxConnections = 1024;
        int32_t maxConnectionsPerClient = 64;
        // The client of an upgrade request, for the per-client bound.
        std::function<std::string(const HttpRequest& upgrade)> clientKey;
        std::function<void(const Connection&)> opened;
        // One whole text frame; the connection reads its next frame once `done` has been called (true: the
        // frame failed and the connection closes with 1011). A binary frame closes with 1003.
        std::function<void(const Connection&, std::string text, std::function<void(bool failed)> done)> message;
        // Once per opened connection, whichever side ended it (not when the server stops).
        std::function<void(const Connection&)> closed;
    };

    struct Options {
        std::string host;  // empty: every local interface
        uint16_t port = 0;
        // As many as workers: with fewer, reading requests and writing answers over loopback became the
        // bottleneck (2 of them served a sixth of the calls 8 do).
        int ioThreads = 8;
        int workerThreads = 8;
        int64_t idleTimeoutMillis = 60000;  // a connection silent this long is closed
    };

    explicit HttpServer(Options options);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before start only.
    void addFilter(Filter filter);
    void addRoute(Route route);
    void addWebSocket(WebSocketRoute route);
    // Picks the route of a path that no added route names exactly, or none (a plain 404). The route must
    // outlive the server.
    using Fallback = std::function<const Route*(std::string_view path)>;
    void setFallback(Fallback fallback);
    // Writes the answers the server gives by itself (a malformed or oversized request, no route or method, a
    // handler that failed) for a request path (empty when the head could not be read); without one they go out
    // with an empty body.
    using Refusal = std::function<HttpResponse(std::string_view path, int status)>;
    void setRefusal(Refusal refusal);

    // Binds and starts serving; throws when the port cannot be bound.
    void start();
    // Stops taking requests, closes the connections and ends the threads; idempotent.
    void stop() noexcept;
    // The bound port (the chosen one when Options.port was 0), valid after start.
    uint16_t port() const;

    // Runs `task` on a worker thread after `delayMillis`, without holding any thread meanwhile. Dropped when
    // the server stops first.
    void after(int64_t delayMillis, std::function<void()> task);
    // Runs `task` on a worker thread.
    void post(std::function<void()> task);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
