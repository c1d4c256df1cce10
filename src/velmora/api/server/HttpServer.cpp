#include "velmora/api/server/HttpServer.h"

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "velmora/api/server/CrossOrigin.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/Mutex.h"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("HttpServer"); }

constexpr std::size_t kHeaderLimit = 16 * 1024;
// What a closing connection still reads (and drops) of a body it refused, so that the client sees the answer.
constexpr std::size_t kLingerBytes = 8u << 20;
constexpr auto kLingerTime = std::chrono::seconds(3);

std::string hostText(const asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    }
    return address.to_string();
}

template <class F>
void guarded(const char* what, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        logger()->error("{} failed: {}", what, e.what());
    } catch (...) {
        logger()->error("{} failed", what);
    }
}

HttpResponse plain(int status) {
    HttpResponse r;
    r.status = status;
    return r;
}

// A fixed number of threads taking tasks in order.
// A task goes to a sleeping worker by that worker's own semaphore. The I/O threads post and the workers take at a
// high rate; a shared condition variable made them queue on its internal locks.
class WorkerPool {
public:
    explicit WorkerPool(int threads) : workers_(static_cast<std::size_t>(std::max(1, threads))) {
        for (Worker& worker : workers_) {
            worker.thread = std::thread([this, &worker] { run(worker); });
        }
    }
    ~WorkerPool() { stop(); }

    void post(std::function<void()> task) {
        Worker* sleeper = nullptr;
        {
            LockGuard lock(mutex_);
            if (stopped_) return;
            tasks_.push_back(std::move(task));
            if (!idle_.empty()) {
                sleeper = idle_.back();
                idle_.pop_back();
            }
        }
        if (sleeper != nullptr) sleeper->wake.release();
    }

    void stop() noexcept {
        std::deque<std::function<void()>> dropped;
        std::vector<Worker*> sleepers;
        {
            LockGuard lock(mutex_);
            stopped_ = true;
            dropped.swap(tasks_);
            sleepers.swap(idle_);
        }
        for (Worker* worker : sleepers) worker->wake.release();
        for (Worker& worker : workers_) {
            if (worker.thread.joinable()) worker.thread.join();
        }
    }

private:
    struct Worker {
        std::thread thread;
        // Released once for each time the worker is taken off the idle list, so it never passes one.
        std::binary_semaphore wake{0};
    };

    void run(Worker& self) {
        pthread_setname_np(pthread_self(), "velmora-http");
        UniqueLock lock(mutex_);
        while (!stopped_) {
            if (tasks_.empty()) {
                idle_.push_back(&self);
                lock.unlock();
                self.wake.acquire();
                lock.lock();
                continue;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            guarded("HTTP task", task);
            task = nullptr;  // what the task holds goes before the lock is taken again
            lock.lock();
        }
    }

    Mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Worker*> idle_;  // asleep on their semaphores, the latest last
    bool stopped_ = false;
    std::vector<Worker> workers_;
};

// A live connection, as the server sees it at shutdown.
class Connection {
public:
    virtual ~Connection() = default;
    // Only while no I/O thread runs.
    virtual void closeNow() noexcept = 0;
};

}  // namespace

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
        return plain(status);
    }
    // Before the loop: connections that the loop's queue still holds at its end give their places back here.
    std::map<std::string, WebSocketRoute, std::less<>> webSockets;
    // Open WebSocket connections, in all and by client key.
    Mutex webSocketMutex;
    int32_t webSocketCount = 0;
    std::map<std::string, int32_t, std::less<>> webSocketsByClient;
    std::atomic<uint64_t> webSocketIds{0};

    // An event loop whose services can be shut down apart from its destruction.
    struct Loop : asio::io_context {
        explicit Loop(int concurrencyHint) : asio::io_context(concurrencyHint) {}
        void shutdownServices() { shutdown(); }
    };
    // One event loop per I/O thread, each connection on one of them for its life: with one loop shared by all
    // threads, its queue's lock was where the threads met on every read and write.
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::atomic<std::size_t> nextLoop{0};
    std::optional<tcp::acceptor> acceptor;
    asio::io_context& io() { return *loops.front(); }
    asio::io_context& anyLoop() { return *loops[nextLoop.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }
    std::vector<std::jthread> ioThreads;
    std::unique_ptr<WorkerPool> workers;
    std::atomic<bool> running{false};
    uint16_t boundPort = 0;
    Mutex connectionsMutex;
    std::vector<std::weak_ptr<Connection>> connections;
    void track(const std::shared_ptr<Connection>& connection) {
        LockGuard lock(connectionsMutex);
        std::erase_if(connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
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

namespace {

using Route = HttpServer::Route;
using WebSocketRoute = HttpServer::WebSocketRoute;
using Handler = HttpServer::Handler;
using Filter = HttpServer::Filter;
using Respond = HttpServer::Respond;
constexpr std::size_t DEFAULT_BODY_LIMIT = HttpServer::DEFAULT_BODY_LIMIT;

// What a connection that was asked to close waits for its close handshake (behind a write under way) before
// its socket is closed hard; also the bound of the opening handshake.
constexpr auto kWebSocketCloseBound = std::chrono::seconds(30);

// One upgraded connection. Its I/O runs on the connection's strand; texts handed over from any thread meet in
// the send guard (the queue under `mutex_`), and frames go to the worker pool one at a time.
class WsSession : public Connection,
                  public WebSocketConnection::Channel,
                  public std::enable_shared_from_this<WsSession> {
public:
    WsSession(beast::tcp_stream stream, HttpServer::Impl& server, const WebSocketRoute& route, std::string client)
        : ws_(std::move(stream)),
          server_(server),
          route_(route),
          client_(std::move(client)),
          closeTimer_(ws_.get_executor()) {}

    ~WsSession() override { release(); }

    void begin(http::request<http::string_body> upgrade, HttpRequest head) {
        facade_ = std::make_shared<WebSocketConnection>("ws-" + std::to_string(++server_.webSocketIds), std::move(head),
                                                        weak_from_this());
        beast::get_lowest_layer(ws_).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = kWebSocketCloseBound;
        ws_.set_option(timeouts);
        ws_.read_message_max(route_.maxMessageBytes);
        ws_.auto_fragment(false);
        auto request = std::make_shared<http::request<http::string_body>>(std::move(upgrade));
        ws_.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
            guarded("WebSocket accept", [&] { self->onAccept(ec); });
        });
    }

    void closeNow() noexcept override {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    bool isOpen() const override {
        LockGuard lock(mutex_);
        return open_;
    }

    void send(WebSocketText text) override {
        UniqueLock lock(mutex_);
        if (overLimit_) return;
        if (!open_) throw WebSocketSendException("WebSocket session is closed");
        const auto now = std::chrono::steady_clock::now();
        if (writing_) {
            if (now - writeStarted_ > std::chrono::milliseconds(WebSocketConnection::SEND_TIMEOUT_MS)) {
                overLimit();
                throw WebSocketSendException("Send time limit (" +
                                             std::to_string(WebSocketConnection::SEND_TIMEOUT_MS) + " ms) exceeded");
            }
            if (queuedBytes_ + text.size() > WebSocketConnection::SEND_BUFFER_BYTES) {
                overLimit();
                throw WebSocketSendException("Buffer size limit (" +
                                             std::to_string(WebSocketConnection::SEND_BUFFER_BYTES) +
                                             " bytes) exceeded");
            }
            queuedBytes_ += text.size();
            queue_.push_back(std::move(text));
            return;
        }
        // This text is the write under way from now on, whatever the queue meets meanwhile.
        writing_ = true;
        writeStarted_ = now;
        writingBytes_ = text.size();
        underWay_ = std::move(text);
        lock.unlock();
        asio::post(ws_.get_executor(),
                   [self = shared_from_this()] { guarded("WebSocket write", [&] { self->writeNext(); }); });
    }

    WebSocketConnection::Backlog backlog() const override {
        LockGuard lock(mutex_);
        return backlogLocked();
    }

    bool awaitBacklog(std::size_t bytes, std::function<void()> ready) override {
        LockGuard lock(mutex_);
        if (!open_ || backlogLocked().bytes <= bytes) return true;
        drainedAt_ = bytes;
        drained_ = std::move(ready);
        return false;
    }

    void close(uint16_t code, std::string reason) noexcept override {
        {
            LockGuard lock(mutex_);
            if (closing_) return;
            closing_ = true;
            open_ = false;
            queue_.clear();
            queuedBytes_ = 0;
            closeReason_.code = code;
            closeReason_.reason = reason;
        }
        guarded("WebSocket close", [&] {
            asio::post(ws_.get_executor(),
                       [self = shared_from_this()] { guarded("WebSocket close", [&] { self->beginClose(); }); });
        });
    }

private:
    WebSocketConnection::Backlog backlogLocked() const {
        if (!writing_) return {queuedBytes_, 0};
        const auto running = std::chrono::steady_clock::now() - writeStarted_;
        return {queuedBytes_ + writingBytes_,
                std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(running).count())};
    }

    // The waiter, when the backlog has fallen to its mark or the connection has ended; under the guard's lock.
    std::function<void()> takeDrained() {
        if (!drained_ || (open_ && backlogLocked().bytes > drainedAt_)) return {};
        return std::exchange(drained_, {});
    }

    void overLimit() {
        overLimit_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }

    void onAccept(beast::error_code ec) {
        if (ec) {
            hardClose();
            return;
        }
        {
            LockGuard lock(mutex_);
            open_ = !closing_;
        }
        accepted_ = true;
        if (route_.opened) guarded("WebSocket open", [&] { route_.opened(facade_); });
        read();
    }

    void read() {
        if (closeStarted_ || ended_) return;
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            guarded("WebSocket read", [&] { self->onRead(ec); });
        });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            hardClose();
            return;
        }
        if (!ws_.got_text()) {
            buffer_.consume(buffer_.size());
            close(1003, "Binary messages not supported");
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        handling_ = true;
        auto self = shared_from_this();
        auto once = std::make_shared<std::atomic<bool>>(false);
        std::function<void(bool)> done = [self, once](bool failed) {
            if (once->exchange(true)) return;
            asio::post(self->ws_.get_executor(),
                       [self, failed] { guarded("WebSocket frame", [&] { self->frameDone(failed); }); });
        };
        server_.workers->post([self, text = std::move(text), done]() mutable {
            try {
                if (self->route_.message) {
                    self->route_.message(self->facade_, std::move(text), done);
                } else {
                    done(false);
                }
            } catch (const std::exception& e) {
                logger()->error("WebSocket frame of {} failed: {}", self->facade_->id(), LogText::sanitize(e.what()));
                done(true);
            } catch (...) {
                logger()->error("WebSocket frame of {} failed", self->facade_->id());
                done(true);
            }
        });
    }

    void frameDone(bool failed) {
        handling_ = false;
        if (ended_) {
            announceClosed();
        } else if (failed) {
            close(1011, "");
        } else {
            read();
        }
    }

    void writeNext() {
        UniqueLock lock(mutex_);
        if (underWay_) {
            current_ = std::move(*underWay_);
            underWay_.reset();
        } else if (!queue_.empty()) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= current_.size();
            writingBytes_ = current_.size();
            writeStarted_ = std::chrono::steady_clock::now();
        } else {
            writing_ = false;
            writingBytes_ = 0;
            current_ = {};
            const bool closeWaits = closing_;
            std::function<void()> drained = takeDrained();
            lock.unlock();
            if (drained) drained();
            if (closeWaits) startClose();
            return;
        }
        std::function<void()> drained = takeDrained();
        lock.unlock();
        if (drained) drained();
        ws_.text(true);
        const std::array<asio::const_buffer, 3> frame{
            asio::buffer(current_.head), current_.body ? asio::buffer(*current_.body) : asio::const_buffer(),
            asio::buffer(current_.tail)};
        ws_.async_write(frame, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            guarded("WebSocket write", [&] {
                if (ec) {
                    self->hardClose();
                    return;
                }
                self->writeNext();
            });
        });
    }

    void beginClose() {
        if (ended_) return;
        closeTimer_.expires_after(kWebSocketCloseBound);
        closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            guarded("WebSocket close bound", [&] {
                if (!ec) self->hardClose();
            });
        });
        {
            LockGuard lock(mutex_);
            if (writing_) return;  // the write under way ends first, then writeNext closes
        }
        startClose();
    }

    void startClose() {
        if (closeStarted_ || ended_ || !accepted_) return;
        closeStarted_ = true;
        ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {
            guarded("WebSocket close", [&] { self->hardClose(); });
        });
    }

    // Ends the connection: the socket closes and the handler hears of it once no frame is in its hands.
    void hardClose() {
        std::function<void()> drained;
        {
            LockGuard lock(mutex_);
            open_ = false;
            closing_ = true;
            queue_.clear();
            queuedBytes_ = 0;
            underWay_.reset();
            drained = takeDrained();
        }
        if (drained) drained();
        closeNow();
        closeTimer_.cancel();
        if (ended_) return;
        ended_ = true;
        release();
        if (!handling_) announceClosed();
    }

    void announceClosed() {
        if (announced_ || !accepted_) return;
        announced_ = true;
        if (route_.closed) {
            server_.workers->post([self = shared_from_this()] { self->route_.closed(self->facade_); });
        }
    }

    void release() noexcept {
        if (released_.exchange(true)) return;
        server_.releaseWebSocket(client_);
    }

    websocket::stream<beast::tcp_stream> ws_;
    HttpServer::Impl& server_;
    const WebSocketRoute& route_;
    const std::string client_;
    asio::steady_timer closeTimer_;
    std::shared_ptr<WebSocketConnection> facade_;
    beast::flat_buffer buffer_;
    WebSocketText current_;  // the frame being written
    websocket::close_reason closeReason_;
    // Strand only.
    bool accepted_ = false;
    bool handling_ = false;
    bool closeStarted_ = false;
    bool ended_ = false;
    bool announced_ = false;
    std::atomic<bool> released_{false};
    // The send guard.
    mutable Mutex mutex_;
    std::optional<WebSocketText> underWay_;  // handed over with no write under way, not yet started
    std::deque<WebSocketText> queue_;        // waiting behind the write under way
    std::size_t queuedBytes_ = 0;
    std::size_t writingBytes_ = 0;  // of the write under way
    // Called once the backlog falls to its mark (awaitBacklog).
    std::function<void()> drained_;
    std::size_t drainedAt_ = 0;
    bool writing_ = false;
    std::chrono::steady_clock::time_point writeStarted_;
    bool overLimit_ = false;
    bool open_ = false;
    bool closing_ = false;
};

class Session : public Connection, public std::enable_shared_from_this<Session> {
public:
    void closeNow() noexcept override { close(); }

    Session(tcp::socket socket, HttpServer::Impl& server) : stream_(std::move(socket)), server_(server) {
        beast::error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = hostText(remote.address());
    }

    void begin() {
        asio::dispatch(stream_.get_executor(),
                       [self = shared_from_this()] { guarded("HTTP connection", [&] { self->readHead(); }); });
    }

private:
    void readHead() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(boost::none);
        request_ = HttpRequest{};
        stream_.expires_after(std::chrono::milliseconds(server_.options.idleTimeoutMillis));
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec) {
        guarded("HTTP request head", [&] {
            if (ec) {
                if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                    ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
                    HttpResponse bad = server_.refused(request_.path, ec == http::error::header_limit ? 431 : 400);
                    bad.close = true;
                    write(std::move(bad), false);
                    return;
                }
                close();
                return;
            }
            examineHead();
        });
    }

    void examineHead() {
        const auto& head = parser_->get();
        request_ = HttpRequest::of(std::string(head.method_string()), std::string(head.target()));
        for (const auto& field : head)
            request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        if (auto length = parser_->content_length()) request_.contentLength = *length;
        request_.remoteAddress = remote_;
        keepAlive_ = head.keep_alive();

        for (const Filter& filter : server_.filters) {
            if (auto refusal = filter(request_)) {
                refuse(std::move(*refusal), DEFAULT_BODY_LIMIT);
                return;
            }
        }
        if (const auto ws = server_.webSockets.find(request_.path); ws != server_.webSockets.end()) {
            upgrade(ws->second);
            return;
        }
        route_ = server_.match(request_.path);
        if (route_ == nullptr && server_.fallback) route_ = server_.fallback(request_.path);
        if (route_ == nullptr) {
            refuse(server_.refused(request_.path, 404), DEFAULT_BODY_LIMIT);
            return;
        }
        decorate_ = route_->crossOrigin && request_.header("Origin").has_value();
        if (route_->crossOrigin && CrossOrigin::isPreflight(request_)) {
            refuse(CrossOrigin::preflight(request_, *route_), DEFAULT_BODY_LIMIT);
            return;
        }
        const auto handler = route_->methods.find(request_.method);
        if (handler == route_->methods.end() && route_->otherMethods) {
            handler_ = &route_->otherMethods;
            readBody(route_->bodyLimit, [self = shared_from_this()](bool tooLarge) { self->dispatch(tooLarge); });
            return;
        }
        if (handler == route_->methods.end()) {
            HttpResponse notAllowed = server_.refused(request_.path, 405);
            std::string allow;
            for (const auto& [method, h] : route_->methods) allow += (allow.empty() ? "" : ", ") + method;
            notAllowed.set("Allow", allow);
            refuse(withCrossOrigin(std::move(notAllowed)), route_->bodyLimit);
            return;
        }
        if (route_->producesJson && !CrossOrigin::acceptsJson(request_.header("Accept"))) {
            refuse(withCrossOrigin(server_.refused(request_.path, 406)), route_->bodyLimit);
            return;
        }
        handler_ = &handler->second;
        readBody(route_->bodyLimit, [self = shared_from_this()](bool tooLarge) { self->dispatch(tooLarge); });
    }

    // Hands the connection to a WebSocket session when the request asks for the upgrade and a place is free.
    void upgrade(const WebSocketRoute& route) {
        if (!websocket::is_upgrade(parser_->get())) {
            refuse(server_.refused(request_.path, 400), DEFAULT_BODY_LIMIT);
            return;
        }
        const std::string client = route.clientKey ? route.clientKey(request_) : remote_.value_or("unknown");
        if (!server_.reserveWebSocket(route, client)) {
            refuse(server_.refused(request_.path, 503), DEFAULT_BODY_LIMIT);
            return;
        }
        auto session = std::make_shared<WsSession>(std::move(stream_), server_, route, client);
        server_.track(session);
        session->begin(parser_->release(), std::move(request_));
    }

    // Reads the body up to `limit` bytes and calls `next(tooLarge)`; a transport failure closes.
    void readBody(std::size_t limit, std::function<void(bool)> next) {
        parser_->body_limit(limit);
        if (parser_->is_done()) {
            next(false);
            return;
        }
        // The parser checks a declared length against the limit only while reading the head: check it here.
        if (request_.contentLength && *request_.contentLength > limit) {
            next(true);
            return;
        }
        if (const auto expect = request_.header("Expect"); expect && beast::iequals(*expect, "100-continue")) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(stream_, *cont,
                              [self = shared_from_this(), cont, next](beast::error_code ec, std::size_t) {
                                  guarded("HTTP continue", [&] {
                                      if (ec) {
                                          self->close();
                                          return;
                                      }
                                      self->readRest(next);
                                  });
                              });
            return;
        }
        readRest(std::move(next));
    }

    void readRest(std::function<void(bool)> next) {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this(), next = std::move(next)](beast::error_code ec, std::size_t) {
                             guarded("HTTP request body", [&] {
                                 if (ec == http::error::body_limit) {
                                     next(true);
                                 } else if (ec) {
                                     self->close();
                                 } else {
                                     next(false);
                                 }
                             });
                         });
    }

    // Answers without running a handler: reads a body the route would take (to keep the connection), or closes.
    void refuse(HttpResponse response, std::size_t limit) {
        const bool hasBody = !parser_->is_done();
        if (!hasBody) {
            write(std::move(response), keepAlive_);
            return;
        }
        if (request_.contentLength && *request_.contentLength <= limit && !request_.header("Expect")) {
            readBody(limit, [self = shared_from_this(), response = std::move(response)](bool tooLarge) mutable {
                self->write(std::move(response), self->keepAlive_ && !tooLarge);
            });
            return;
        }
        write(std::move(response), false);
    }

    void dispatch(bool tooLarge) {
        request_.bodyTooLarge = tooLarge;
        if (tooLarge) {
            if (!route_->oversizeToHandler) {
                write(withCrossOrigin(server_.refused(request_.path, 413)), false);
                return;
            }
            keepAlive_ = false;
        } else {
            request_.body = std::move(parser_->get().body());
        }
        auto request = std::make_shared<HttpRequest>(std::move(request_));
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The answer holds the connection: nothing else does while a call waits between looks.
        Respond respond = [self = shared_from_this(), answered](HttpResponse response) {
            if (answered->exchange(true)) return;
            asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                guarded("HTTP answer",
                        [&] { self->write(self->withCrossOrigin(std::move(response)), self->keepAlive_); });
            });
        };
        const Handler* handler = handler_;
        // Holding the session keeps the connection while its handler runs or waits.
        server_.workers->post([self = shared_from_this(), handler, request, respond] {
            try {
                (*handler)(*request, respond);
            } catch (const std::exception& e) {
                logger()->error("HTTP handler of {} failed: {}", LogText::sanitize(request->path),
                                LogText::sanitize(e.what()));
                respond(self->server_.refused(request->path, 500));
            } catch (...) {
                logger()->error("HTTP handler of {} failed", LogText::sanitize(request->path));
                respond(self->server_.refused(request->path, 500));
            }
        });
    }

    HttpResponse withCrossOrigin(HttpResponse response) const {
        if (decorate_) CrossOrigin::decorate(response);
        return response;
    }

    void write(HttpResponse response, bool keepAlive) {
        keepAlive = keepAlive && !response.close;
        auto message =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
        for (auto& [name, value] : response.headers) message->insert(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(keepAlive);
        message->prepare_payload();
        stream_.expires_after(std::chrono::milliseconds(server_.options.idleTimeoutMillis));
        const bool bodyUnread = parser_ && !parser_->is_done();
        http::async_write(
            stream_, *message,
            [self = shared_from_this(), message, keepAlive, bodyUnread](beast::error_code ec, std::size_t) {
                guarded("HTTP write", [&] {
                    if (ec) {
                        self->close();
                    } else if (keepAlive && !bodyUnread) {
                        self->route_ = nullptr;
                        self->handler_ = nullptr;
                        self->readHead();
                    } else {
                        self->linger();
                    }
                });
            });
    }

    // Half-closes and drops what the client still sends for a while, so that it reads the answer before the
    // connection goes.
    void linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(kLingerTime);
        drain();
    }

    void drain() {
        scratch_.resize(64 * 1024);
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    guarded("HTTP linger", [&] {
                                        self->drained_ += n;
                                        if (ec || self->drained_ > kLingerBytes) {
                                            self->close();
                                            return;
                                        }
                                        self->drain();
                                    });
                                });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    HttpServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    std::optional<std::string> remote_;
    bool keepAlive_ = true;
    const Route* route_ = nullptr;
    const Handler* handler_ = nullptr;
    bool decorate_ = false;  // a cross-origin request of a route that allows them
    std::vector<char> scratch_;
    std::size_t drained_ = 0;
};

}  // namespace

void HttpServer::Impl::accept() {
    acceptor->async_accept(asio::make_strand(anyLoop()), [this](beast::error_code ec, tcp::socket socket) {
        guarded("HTTP accept", [&] {
            if (!running.load()) return;
            if (!ec) {
                auto session = std::make_shared<Session>(std::move(socket), *this);
                track(session);
                session->begin();
            } else if (ec == asio::error::operation_aborted) {
                return;
            }
            accept();
        });
    });
}

HttpServer::HttpServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setFallback(Fallback fallback) { impl_->fallback = std::move(fallback); }

void HttpServer::setRefusal(Refusal refusal) { impl_->refusal = std::move(refusal); }

void HttpServer::addFilter(Filter filter) { impl_->filters.push_back(std::move(filter)); }

void HttpServer::addWebSocket(WebSocketRoute route) {
    std::string path = route.path;
    impl_->webSockets.insert_or_assign(std::move(path), std::move(route));
}

void HttpServer::addRoute(Route route) {
    std::string path = route.path;
    impl_->routes.insert_or_assign(std::move(path), std::move(route));
}

void HttpServer::start() {
    Impl& s = *impl_;
    if (s.running.exchange(true)) throw std::logic_error("the HTTP server is already started");
    try {
        tcp::endpoint endpoint;
        if (s.options.host.empty()) {
            endpoint = tcp::endpoint(tcp::v6(), s.options.port);
        } else {
            endpoint = tcp::endpoint(asio::ip::make_address(s.options.host), s.options.port);
        }
        s.dropLoops();
        for (int i = 0; i < std::max(1, s.options.ioThreads); ++i) s.loops.push_back(std::make_unique<Impl::Loop>(1));
        s.acceptor.emplace(s.io());
        beast::error_code ec;
        s.acceptor->open(endpoint.protocol(), ec);
        if (!ec && endpoint.address().is_v6()) s.acceptor->set_option(asio::ip::v6_only(false), ec);
        if (ec && s.options.host.empty()) {
            // No IPv6 here: every IPv4 interface.
            endpoint = tcp::endpoint(tcp::v4(), s.options.port);
            s.acceptor.emplace(s.io());
            s.acceptor->open(endpoint.protocol());
        } else if (ec) {
            throw beast::system_error(ec);
        }
        s.acceptor->set_option(asio::socket_base::reuse_address(true));
        s.acceptor->bind(endpoint);
        s.acceptor->listen(asio::socket_base::max_listen_connections);
        s.boundPort = s.acceptor->local_endpoint().port();
        s.workers = std::make_unique<WorkerPool>(s.options.workerThreads);
        for (auto& loop : s.loops) s.work.push_back(asio::make_work_guard(*loop));
        s.accept();
        for (auto& loop : s.loops) {
            s.ioThreads.emplace_back([&s, io = loop.get()] {
                pthread_setname_np(pthread_self(), "velmora-http-io");
                while (true) {
                    try {
                        io->run();
                        return;
                    } catch (const std::exception& e) {
                        logger()->error("HTTP event loop: {}", e.what());
                    } catch (...) {
                        logger()->error("HTTP event loop failed");
                    }
                }
            });
        }
    } catch (const std::exception& e) {
        stop();
        throw std::runtime_error("HTTP server cannot listen on port " + std::to_string(s.options.port) + ": " +
                                 e.what());
    }
}

void HttpServer::stop() noexcept {
    Impl& s = *impl_;
    if (!s.running.exchange(false) && s.ioThreads.empty() && !s.workers) return;
    if (!s.loops.empty()) {
        asio::post(s.io(), [&s] {
            beast::error_code ec;
            if (s.acceptor) s.acceptor->close(ec);
        });
    }
    s.work.clear();
    for (auto& loop : s.loops) loop->stop();
    for (auto& t : s.ioThreads) {
        if (t.joinable()) t.join();
    }
    s.ioThreads.clear();
    if (s.workers) s.workers->stop();
    // No thread runs the loop now: the sockets can be closed from here. What is still queued goes with the loop.
    beast::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    LockGuard lock(s.connectionsMutex);
    for (auto& weak : s.connections) {
        if (auto c = weak.lock()) c->closeNow();
    }
    s.connections.clear();
}

uint16_t HttpServer::port() const { return impl_->boundPort; }

void HttpServer::after(int64_t delayMillis, std::function<void()> task) {
    Impl& s = *impl_;
    if (!s.running.load()) return;
    auto timer =
        std::make_shared<asio::steady_timer>(s.anyLoop(), std::chrono::milliseconds(std::max<int64_t>(0, delayMillis)));
    timer->async_wait([&s, timer, task = std::move(task)](beast::error_code ec) mutable {
        guarded("HTTP timer", [&] {
            if (ec || !s.running.load() || !s.workers) return;
            s.workers->post(std::move(task));
        });
    });
}

void HttpServer::post(std::function<void()> task) {
    if (impl_->workers) impl_->workers->post(std::move(task));
}

}  // namespace velmora
