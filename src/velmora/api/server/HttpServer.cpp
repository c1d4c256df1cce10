#include "velmora/api/server/HttpServer.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "velmora/api/server/HttpServerImpl.h"
#include "velmora/api/server/HttpSession.h"
#include "velmora/api/server/HttpWorkerPool.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/Mutex.h"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using httpserver::guarded;
using httpserver::logger;

std::shared_ptr<spdlog::logger> httpserver::logger() { return Loggers::get("HttpServer"); }

void HttpServer::Impl::accept() {
    acceptor->async_accept(asio::make_strand(anyLoop()), [this](beast::error_code ec, tcp::socket socket) {
        guarded("HTTP accept", [&] {
            if (!running.load()) return;
            if (!ec) {
                httpserver::openHttpSession(std::move(socket), *this);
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
        s.workers = std::make_unique<httpserver::HttpWorkerPool>(s.options.workerThreads);
        for (auto& loop : s.loops) s.work.push_back(asio::make_work_guard(*loop));
        s.accept();
        for (auto& loop : s.loops) {
            s.ioThreads.emplace_back([io = loop.get()] {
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
