#include "velmora/api/server/HttpServer.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "velmora/api/server/CrossOrigin.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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
class WorkerPool {
public:
    explicit WorkerPool(int threads) {
        for (int i = 0; i < std::max(1, threads); ++i) {
            threads_.emplace_back([this](std::stop_token stop) { run(stop); });
        }
    }
    ~WorkerPool() { stop(); }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            tasks_.clear();
        }
        for (auto& t : threads_) t.request_stop();
        ready_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    void run(std::stop_token stop) {
        pthread_setname_np(pthread_self(), "velmora-http");
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, stop, [this] { return !tasks_.empty(); });
                if (stop.stop_requested() || tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            guarded("HTTP task", task);
        }
    }

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopped_ = false;
    std::vector<std::jthread> threads_;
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
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::jthread> ioThreads;
    std::unique_ptr<WorkerPool> workers;
    std::atomic<bool> running{false};
    uint16_t boundPort = 0;
    std::mutex connectionsMutex;
    std::vector<std::weak_ptr<Connection>> connections;

    explicit Impl(Options o) : options(std::move(o)) {}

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
using Handler = HttpServer::Handler;
using Filter = HttpServer::Filter;
using Respond = HttpServer::Respond;
constexpr std::size_t DEFAULT_BODY_LIMIT = HttpServer::DEFAULT_BODY_LIMIT;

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
                    HttpResponse bad = plain(ec == http::error::header_limit ? 431 : 400);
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
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        const auto q = request_.target.find('?');
        request_.path = request_.target.substr(0, q);
        if (q != std::string::npos) request_.query = request_.target.substr(q + 1);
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
        route_ = server_.match(request_.path);
        if (route_ == nullptr && server_.fallback) route_ = server_.fallback(request_.path);
        if (route_ == nullptr) {
            refuse(plain(404), DEFAULT_BODY_LIMIT);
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
            HttpResponse notAllowed = plain(405);
            std::string allow;
            for (const auto& [method, h] : route_->methods) allow += (allow.empty() ? "" : ", ") + method;
            notAllowed.set("Allow", allow);
            refuse(withCrossOrigin(std::move(notAllowed)), route_->bodyLimit);
            return;
        }
        if (route_->producesJson && !CrossOrigin::acceptsJson(request_.header("Accept"))) {
            refuse(withCrossOrigin(plain(406)), route_->bodyLimit);
            return;
        }
        handler_ = &handler->second;
        readBody(route_->bodyLimit, [self = shared_from_this()](bool tooLarge) { self->dispatch(tooLarge); });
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
                write(withCrossOrigin(plain(413)), false);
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
                respond(plain(500));
            } catch (...) {
                logger()->error("HTTP handler of {} failed", LogText::sanitize(request->path));
                respond(plain(500));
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
    acceptor->async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        guarded("HTTP accept", [&] {
            if (!running.load()) return;
            if (!ec) {
                auto session = std::make_shared<Session>(std::move(socket), *this);
                {
                    std::lock_guard lock(connectionsMutex);
                    std::erase_if(connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
                    connections.push_back(session);
                }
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

void HttpServer::addFilter(Filter filter) { impl_->filters.push_back(std::move(filter)); }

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
        s.acceptor.emplace(s.io);
        beast::error_code ec;
        s.acceptor->open(endpoint.protocol(), ec);
        if (!ec && endpoint.address().is_v6()) s.acceptor->set_option(asio::ip::v6_only(false), ec);
        if (ec && s.options.host.empty()) {
            // No IPv6 here: every IPv4 interface.
            endpoint = tcp::endpoint(tcp::v4(), s.options.port);
            s.acceptor.emplace(s.io);
            s.acceptor->open(endpoint.protocol());
        } else if (ec) {
            throw beast::system_error(ec);
        }
        s.acceptor->set_option(asio::socket_base::reuse_address(true));
        s.acceptor->bind(endpoint);
        s.acceptor->listen(asio::socket_base::max_listen_connections);
        s.boundPort = s.acceptor->local_endpoint().port();
        s.workers = std::make_unique<WorkerPool>(s.options.workerThreads);
        s.work.emplace(s.io.get_executor());
        s.accept();
        for (int i = 0; i < std::max(1, s.options.ioThreads); ++i) {
            s.ioThreads.emplace_back([&s] {
                pthread_setname_np(pthread_self(), "velmora-http-io");
                while (true) {
                    try {
                        s.io.run();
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
    asio::post(s.io, [&s] {
        beast::error_code ec;
        if (s.acceptor) s.acceptor->close(ec);
    });
    s.work.reset();
    s.io.stop();
    for (auto& t : s.ioThreads) {
        if (t.joinable()) t.join();
    }
    s.ioThreads.clear();
    if (s.workers) s.workers->stop();
    // No thread runs the loop now: the sockets can be closed from here. What is still queued goes with the loop.
    beast::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    std::lock_guard lock(s.connectionsMutex);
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
        std::make_shared<asio::steady_timer>(s.io, std::chrono::milliseconds(std::max<int64_t>(0, delayMillis)));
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
