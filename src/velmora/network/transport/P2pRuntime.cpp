#include "velmora/network/transport/P2pRuntime.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/network/transport/Pipeline.h"
#include "velmora/network/transport/TcpChannel.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("P2pRuntime"); }

// One io_context and its threads. run() is restarted after anything escapes a handler, so nothing ends
// the loop but stop().
class LoopGroup {
public:
    // `name` is the threads' name in log lines (at most 15 characters); unnamed, they would show their creator's.
    LoopGroup(std::size_t threads, const char* name) : guard_(asio::make_work_guard(context_)) {
        threads_.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name);
                run();
            });
    }
    ~LoopGroup() { stop(); }

    asio::io_context& context() noexcept { return context_; }

    void stop() {
        guard_.reset();
        context_.stop();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        threads_.clear();
    }

private:
    void run() noexcept {
        while (true) {
            try {
                context_.run();
                return;
            } catch (const std::exception& e) {
                logger()->error("Event loop handler failed: {}", e.what());
            } catch (...) {
                logger()->error("Event loop handler failed");
            }
        }
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace

struct P2pRuntimeState {
    P2pRuntimeState(std::size_t acceptorThreads, std::size_t workerThreads)
        : workers(std::max<std::size_t>(workerThreads, 1), "velmora-p2p"),
          acceptors(std::max<std::size_t>(acceptorThreads, 1), "velmora-accept") {}

    // Tracks the channel until it closes.
    void adopt(const std::shared_ptr<TcpChannel>& channel) {
        {
            std::lock_guard lock(mutex);
            channels.emplace(channel->id(), channel);
        }
        channel->addCloseListener([this, id = channel->id()] {
            std::lock_guard lock(mutex);
            channels.erase(id);
            if (channels.empty()) closed.notify_all();
        });
    }

    std::atomic<bool> shuttingDown{false};
    mutable std::mutex mutex;
    std::condition_variable closed;
    std::unordered_map<Channel::Id, std::weak_ptr<TcpChannel>> channels;
    std::vector<std::weak_ptr<P2pListener>> listeners;
    // Declared last: the loops stop (and their threads end) before the state above goes. The acceptors go
    // first: a pending accept holds a socket of the worker loop.
    LoopGroup workers;
    LoopGroup acceptors;
};

namespace {

class TcpListener final : public P2pListener, public std::enable_shared_from_this<TcpListener> {
public:
    TcpListener(P2pRuntimeState& runtime, asio::io_context& acceptorContext,
                std::shared_ptr<const PipelineFactory> pipelines, bool keepAlive)
        : runtime_(runtime),
          strand_(asio::make_strand(acceptorContext)),
          acceptor_(strand_),
          retryTimer_(strand_),
          pipelines_(std::move(pipelines)),
          keepAlive_(keepAlive) {}

    void bind(const ListenOptions& options) {
        const auto port = static_cast<unsigned short>(options.port);
        if (options.host.empty()) {
            // Every interface: dual-stack IPv6 when the host has it, IPv4 otherwise.
            boost::system::error_code ec;
            acceptor_.open(tcp::v6(), ec);
            if (!ec) {
                acceptor_.set_option(asio::ip::v6_only(false), ec);
                bindAndListen(tcp::endpoint(tcp::v6(), port), options.backlog);
                return;
            }
            bindAndListen(tcp::endpoint(tcp::v4(), port), options.backlog, true);
            return;
        }
        bindAndListen(tcp::endpoint(asio::ip::make_address(options.host), port), options.backlog, true);
    }

    void startAccepting() {
        asio::post(strand_, [self = shared_from_this()] { self->acceptNext(); });
    }

    int32_t port() const noexcept override { return port_; }

    void close() override {
        asio::post(strand_, [self = shared_from_this()] {
            self->closed_ = true;
            boost::system::error_code ec;
            self->retryTimer_.cancel();
            self->acceptor_.close(ec);
        });
    }

private:
    void bindAndListen(const tcp::endpoint& endpoint, int32_t backlog, bool open = false) {
        if (open) acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(std::max(backlog, 1));
        port_ = acceptor_.local_endpoint().port();
    }

    void acceptNext() {
        if (closed_) return;
        auto self = shared_from_this();
        acceptor_.async_accept(
            asio::make_strand(runtime_.workers.context()),
            [self](const boost::system::error_code& ec, tcp::socket socket) { self->accepted(ec, std::move(socket)); });
    }

    void accepted(const boost::system::error_code& ec, tcp::socket socket) {
        if (closed_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of spinning.
            logger()->warn("Accepting a connection failed: {}", ec.message());
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& waitEc) {
                if (!waitEc) self->acceptNext();
            });
            return;
        }
        if (runtime_.shuttingDown.load()) {
            boost::system::error_code ignored;
            socket.close(ignored);
            acceptNext();
            return;
        }
        boost::system::error_code optionEc;
        socket.set_option(asio::socket_base::keep_alive(keepAlive_), optionEc);
        socket.set_option(tcp::no_delay(true), optionEc);
        auto channel = TcpChannel::create(std::move(socket));
        runtime_.adopt(channel);
        channel->start(pipelines_, nullptr);
        acceptNext();
    }

    P2pRuntimeState& runtime_;
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    std::shared_ptr<const PipelineFactory> pipelines_;
    bool keepAlive_;
    bool closed_ = false;  // on the strand
    int32_t port_ = 0;
};

// One outbound attempt: resolve, connect, give up after the time-out. Everything runs on the socket's strand.
class DialAttempt : public std::enable_shared_from_this<DialAttempt> {
public:
    DialAttempt(P2pRuntimeState& runtime, std::string host, int32_t port, DialOptions options,
                std::shared_ptr<const PipelineFactory> pipelines,
                std::function<void(std::shared_ptr<Channel>)> onConnected,
                std::function<void(const DialError&)> onFailed)
        : runtime_(runtime),
          socket_(asio::make_strand(runtime.workers.context())),
          resolver_(socket_.get_executor()),
          timer_(socket_.get_executor()),
          host_(std::move(host)),
          port_(port),
          options_(options),
          pipelines_(std::move(pipelines)),
          onConnected_(std::move(onConnected)),
          onFailed_(std::move(onFailed)) {}

    void start() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->begin(); });
    }

private:
    void begin() {
        auto self = shared_from_this();
        timer_.expires_after(options_.connectTimeout);
        timer_.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->finished_) return;
            self->timedOut_ = true;
            self->resolver_.cancel();
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
        resolver_.async_resolve(host_, std::to_string(port_),
                                [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                    if (ec) {
                                        self->fail(ec);
                                        return;
                                    }
                                    self->connect(results);
                                });
    }

    void connect(const tcp::resolver::results_type& results) {
        auto self = shared_from_this();
        asio::async_connect(socket_, results, [self](const boost::system::error_code& ec, const tcp::endpoint&) {
            if (ec) {
                self->fail(ec);
                return;
            }
            self->succeed();
        });
    }

    void succeed() {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        if (runtime_.shuttingDown.load()) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            report(DialError{"The event loops are stopping", true});
            return;
        }
        boost::system::error_code optionEc;
        socket_.set_option(asio::socket_base::keep_alive(options_.keepAlive), optionEc);
        socket_.set_option(tcp::no_delay(true), optionEc);
        auto channel = TcpChannel::create(std::move(socket_));
        runtime_.adopt(channel);
        channel->start(std::move(pipelines_), std::move(onConnected_));
    }

    void fail(const boost::system::error_code& ec) {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        if (timedOut_) {
            report(DialError{"Connection timed out after " + std::to_string(options_.connectTimeout.count()) + " ms",
                             false});
        } else {
            report(DialError{ec.message(), runtime_.shuttingDown.load()});
        }
    }

    void report(const DialError& error) noexcept {
        if (!onFailed_) return;
        try {
            onFailed_(error);
        } catch (const std::exception& e) {
            logger()->error("Dial failure callback failed: {}", e.what());
        } catch (...) {
            logger()->error("Dial failure callback failed");
        }
    }

    P2pRuntimeState& runtime_;
    tcp::socket socket_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::string host_;
    int32_t port_;
    DialOptions options_;
    std::shared_ptr<const PipelineFactory> pipelines_;
    std::function<void(std::shared_ptr<Channel>)> onConnected_;
    std::function<void(const DialError&)> onFailed_;
    bool finished_ = false;
    bool timedOut_ = false;
};

}  // namespace

std::size_t P2pRuntime::defaultThreads() noexcept {
    return std::max<std::size_t>(2 * static_cast<std::size_t>(std::thread::hardware_concurrency()), 1);
}

P2pRuntime::P2pRuntime(std::size_t acceptorThreads, std::size_t workerThreads)
    : impl_(std::make_unique<P2pRuntimeState>(acceptorThreads, workerThreads)) {}

P2pRuntime::~P2pRuntime() { shutdown(); }

std::shared_ptr<P2pListener> P2pRuntime::listen(const ListenOptions& options,
                                                std::shared_ptr<const PipelineFactory> pipelines) {
    if (!pipelines) throw std::invalid_argument("A listener needs a pipeline factory");
    if (impl_->shuttingDown.load()) throw std::logic_error("The peer-to-peer event loops are stopping");
    if (options.port < 0 || options.port > 65535) throw std::invalid_argument("Port out of range");
    auto listener =
        std::make_shared<TcpListener>(*impl_, impl_->acceptors.context(), std::move(pipelines), options.keepAlive);
    try {
        listener->bind(options);
    } catch (const boost::system::system_error& e) {
        throw std::system_error(std::error_code(e.code().value(), std::system_category()),
                                "Cannot listen on port " + std::to_string(options.port));
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->listeners.push_back(listener);
    }
    listener->startAccepting();
    return listener;
}

void P2pRuntime::dial(const std::string& host, int32_t port, const DialOptions& options,
                      std::shared_ptr<const PipelineFactory> pipelines,
                      std::function<void(std::shared_ptr<Channel>)> onConnected,
                      std::function<void(const DialError&)> onFailed) {
    if (!pipelines) throw std::invalid_argument("A dial needs a pipeline factory");
    if (impl_->shuttingDown.load()) {
        if (onFailed) onFailed(DialError{"The event loops are stopping", true});
        return;
    }
    std::make_shared<DialAttempt>(*impl_, host, port, options, std::move(pipelines), std::move(onConnected),
                                  std::move(onFailed))
        ->start();
}

bool P2pRuntime::isShuttingDown() const noexcept { return impl_->shuttingDown.load(); }

std::size_t P2pRuntime::openChannels() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->channels.size();
}

void P2pRuntime::shutdown(std::chrono::milliseconds grace) {
    if (!impl_->shuttingDown.exchange(true)) {
        std::vector<std::shared_ptr<P2pListener>> listeners;
        std::vector<std::shared_ptr<TcpChannel>> channels;
        {
            std::lock_guard lock(impl_->mutex);
            for (auto& weak : impl_->listeners) {
                if (auto listener = weak.lock()) listeners.push_back(std::move(listener));
            }
            impl_->listeners.clear();
            for (auto& [id, weak] : impl_->channels) {
                if (auto channel = weak.lock()) channels.push_back(std::move(channel));
            }
        }
        for (auto& listener : listeners) listener->close();
        for (auto& channel : channels) channel->close();
        channels.clear();
        std::unique_lock lock(impl_->mutex);
        impl_->closed.wait_for(lock, grace, [this] { return impl_->channels.empty(); });
    }
    impl_->acceptors.stop();
    impl_->workers.stop();
}

}  // namespace velmora
