#include "velmora/network/transport/P2pRuntime.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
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
#include "velmora/util/Mutex.h"

namespace velmora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("P2pRuntime"); }

// One io_context served by one thread, which starts with the loop. run() is restarted after anything escapes a
// handler, so nothing ends the loop but stop().
class EventLoop {
public:
    // `name` is the thread's name in log lines (at most 15 characters); unnamed, it would show its creator's.
    explicit EventLoop(const char* name)
        : guard_(asio::make_work_guard(context_)), thread_([this, name](const std::stop_token& stop) {
              pthread_setname_np(pthread_self(), name);
              const std::stop_callback onStop(stop, [this] { context_.stop(); });
              run();
          }) {}
    ~EventLoop() { stop(); }
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& context() noexcept { return context_; }

    // Handlers still queued never run; they go with the io_context.
    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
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
    std::jthread thread_;  // last: it runs the members above
};

// The worker loops, started one by one as connections arrive, up to a cap. A new connection (or dial) goes to
// a started loop that serves none, else to a new loop while the cap allows, else to the loop that serves the
// fewest; it stays on that loop, and so on that one thread, for its whole life. So a node runs about as many
// worker threads as it ever had connections open at once, whatever came and went before.
class WorkerLoops {
public:
    // A connection's place on its loop, given back when the lease goes.
    class Lease {
    public:
        Lease(WorkerLoops& loops, std::size_t index, EventLoop& loop) noexcept
            : loops_(loops), index_(index), loop_(loop) {}
        ~Lease() { loops_.release(index_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        asio::io_context& context() const noexcept { return loop_.context(); }

    private:
        WorkerLoops& loops_;
        std::size_t index_;
        EventLoop& loop_;
    };

    explicit WorkerLoops(std::size_t cap) : load_(std::max<std::size_t>(cap, 1), 0) { loops_.reserve(load_.size()); }

    // std::logic_error once stopped; std::system_error when no loop is started and none can be.
    std::shared_ptr<Lease> lease() {
        LockGuard lock(mutex_);
        if (stopped_) throw std::logic_error("The peer-to-peer event loops are stopping");
        std::size_t chosen = loops_.size();
        for (std::size_t i = 0; i < loops_.size() && chosen == loops_.size(); ++i) {
            if (load_[i] == 0) chosen = i;
        }
        if (chosen == loops_.size() && loops_.size() < load_.size()) {
            try {
                loops_.push_back(std::make_unique<EventLoop>("velmora-p2p"));
            } catch (const std::system_error& e) {
                if (loops_.empty()) throw;
                logger()->warn("Cannot start another peer-to-peer worker thread: {}", e.what());
                chosen = leastLoaded();
            }
        } else if (chosen == loops_.size()) {
            chosen = leastLoaded();
        }
        ++load_[chosen];
        return std::make_shared<Lease>(*this, chosen, *loops_[chosen]);
    }

    std::size_t started() const {
        LockGuard lock(mutex_);
        return loops_.size();
    }

    // Where names are looked up: the first loop, started by the lease its caller holds.
    asio::io_context& resolverContext() {
        LockGuard lock(mutex_);
        if (loops_.empty()) throw std::logic_error("No worker loop has started");
        return loops_.front()->context();
    }

    // No loop starts or takes a connection any more; the started ones end. Idempotent.
    void stop() {
        std::vector<EventLoop*> loops;
        {
            LockGuard lock(mutex_);
            stopped_ = true;
            for (const auto& loop : loops_) loops.push_back(loop.get());
        }
        // Outside the lock: a handler that ends meanwhile may give its lease back.
        for (EventLoop* loop : loops) loop->stop();
    }

private:
    std::size_t leastLoaded() const REQUIRES(mutex_) {
        return static_cast<std::size_t>(std::min_element(load_.begin(), load_.begin() + loops_.size()) - load_.begin());
    }

    void release(std::size_t index) noexcept {
        try {
            LockGuard lock(mutex_);
            --load_[index];
        } catch (...) {
            // A lock that fails leaves the count high: the loop merely looks busier than it is.
        }
    }

    mutable Mutex mutex_;
    std::vector<std::size_t> load_ GUARDED_BY(mutex_);  // per loop, the leases held; its size is the cap
    bool stopped_ GUARDED_BY(mutex_) = false;
    // Last: the loops go first, and leases held by their pending handlers give their places back to the
    // members above.
    std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace

struct P2pRuntimeState {
    explicit P2pRuntimeState(std::size_t workerThreads) : workers(workerThreads) {}

    // Tracks the channel until it closes; its worker place goes back then.
    void adopt(const std::shared_ptr<TcpChannel>& channel, std::shared_ptr<WorkerLoops::Lease> lease) {
        {
            LockGuard lock(mutex);
            channels.emplace(channel->id(), channel);
        }
        channel->addCloseListener([this, id = channel->id(), lease = std::move(lease)] {
            LockGuard lock(mutex);
            channels.erase(id);
            if (channels.empty()) closed.notify_all();
        });
    }

    // The acceptor loop, started by the first listener.
    asio::io_context& acceptorContext() {
        LockGuard lock(mutex);
        if (!acceptor) acceptor = std::make_unique<EventLoop>("velmora-accept");
        return acceptor->context();
    }

    std::size_t threads() const {
        std::size_t count = workers.started();
        LockGuard lock(mutex);
        return count + (acceptor ? 1 : 0);
    }

    std::atomic<bool> shuttingDown{false};
    mutable Mutex mutex;
    std::condition_variable closed;
    std::unordered_map<Channel::Id, std::weak_ptr<TcpChannel>> channels GUARDED_BY(mutex);
    std::vector<std::weak_ptr<P2pListener>> listeners GUARDED_BY(mutex);
    // Declared last: the loops stop (and their threads end) before the state above goes. The acceptor goes
    // first: its listeners hand connections to the workers.
    WorkerLoops workers;
    std::unique_ptr<EventLoop> acceptor GUARDED_BY(mutex);  // until shutdown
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

    // The connection is accepted on this loop and then handed to a worker loop, so that no worker thread is
    // started for a connection that has not arrived yet.
    void acceptNext() {
        if (closed_) return;
        auto self = shared_from_this();
        acceptor_.async_accept(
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
        try {
            handOver(std::move(socket));
        } catch (const std::exception& e) {
            logger()->warn("Cannot serve an accepted connection: {}", e.what());
        }
        acceptNext();
    }

    void handOver(tcp::socket accepted) {
        boost::system::error_code ec;
        const auto protocol = accepted.local_endpoint(ec).protocol();
        if (ec) return;  // already gone
        auto lease = runtime_.workers.lease();
        const auto handle = accepted.release(ec);
        if (ec) return;
        tcp::socket socket(asio::make_strand(lease->context()), protocol, handle);
        boost::system::error_code optionEc;
        socket.set_option(asio::socket_base::keep_alive(keepAlive_), optionEc);
        socket.set_option(tcp::no_delay(true), optionEc);
        auto channel = TcpChannel::create(std::move(socket));
        runtime_.adopt(channel, std::move(lease));
        channel->start(pipelines_, nullptr);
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
          lease_(runtime.workers.lease()),
          socket_(asio::make_strand(lease_->context())),
          resolver_(runtime.workers.resolverContext()),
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
            asio::post(self->resolver_.get_executor(), [self] { self->resolver_.cancel(); });
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
        // An address needs no lookup. A name is looked up on the first worker loop, whose io_context then holds
        // the one lookup thread of the runtime (each io_context that resolves starts one of its own); the
        // answer comes back to this connection's strand.
        boost::system::error_code notAnAddress;
        const auto address = asio::ip::make_address(host_, notAnAddress);
        if (!notAnAddress) {
            socket_.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port_)),
                                  [self](const boost::system::error_code& ec) { self->connected(ec); });
            return;
        }
        resolver_.async_resolve(
            host_, std::to_string(port_),
            asio::bind_executor(socket_.get_executor(),
                                [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                    if (ec) {
                                        self->fail(ec);
                                        return;
                                    }
                                    self->connect(results);
                                }));
    }

    void connected(const boost::system::error_code& ec) {
        if (ec) {
            fail(ec);
            return;
        }
        succeed();
    }

    void connect(const tcp::resolver::results_type& results) {
        auto self = shared_from_this();
        asio::async_connect(socket_, results,
                            [self](const boost::system::error_code& ec, const tcp::endpoint&) { self->connected(ec); });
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
        runtime_.adopt(channel, std::move(lease_));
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
    std::shared_ptr<WorkerLoops::Lease> lease_;  // before the socket, which lives on its loop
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

P2pRuntime::P2pRuntime(std::size_t maxWorkerThreads) : impl_(std::make_unique<P2pRuntimeState>(maxWorkerThreads)) {}

P2pRuntime::~P2pRuntime() { shutdown(); }

std::shared_ptr<P2pListener> P2pRuntime::listen(const ListenOptions& options,
                                                std::shared_ptr<const PipelineFactory> pipelines) {
    if (!pipelines) throw std::invalid_argument("A listener needs a pipeline factory");
    if (impl_->shuttingDown.load()) throw std::logic_error("The peer-to-peer event loops are stopping");
    if (options.port < 0 || options.port > 65535) throw std::invalid_argument("Port out of range");
    auto listener =
        std::make_shared<TcpListener>(*impl_, impl_->acceptorContext(), std::move(pipelines), options.keepAlive);
    try {
        listener->bind(options);
    } catch (const boost::system::system_error& e) {
        throw std::system_error(std::error_code(e.code().value(), std::system_category()),
                                "Cannot listen on port " + std::to_string(options.port));
    }
    {
        LockGuard lock(impl_->mutex);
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
    std::shared_ptr<DialAttempt> attempt;
    try {
        attempt = std::make_shared<DialAttempt>(*impl_, host, port, options, std::move(pipelines),
                                                std::move(onConnected), onFailed);
    } catch (const std::logic_error&) {
        if (onFailed) onFailed(DialError{"The event loops are stopping", true});
        return;
    } catch (const std::system_error& e) {
        if (onFailed) onFailed(DialError{e.what(), false});
        return;
    }
    attempt->start();
}

bool P2pRuntime::isShuttingDown() const noexcept { return impl_->shuttingDown.load(); }

std::size_t P2pRuntime::openChannels() const {
    LockGuard lock(impl_->mutex);
    return impl_->channels.size();
}

std::size_t P2pRuntime::threads() const { return impl_->threads(); }

void P2pRuntime::shutdown(std::chrono::milliseconds grace) {
    if (!impl_->shuttingDown.exchange(true)) {
        std::vector<std::shared_ptr<P2pListener>> listeners;
        std::vector<std::shared_ptr<TcpChannel>> channels;
        {
            LockGuard lock(impl_->mutex);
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
        UniqueLock lock(impl_->mutex);
        lock.waitFor(impl_->closed, grace, [this]() REQUIRES(impl_->mutex) { return impl_->channels.empty(); });
    }
    EventLoop* acceptor = nullptr;
    {
        LockGuard lock(impl_->mutex);
        acceptor = impl_->acceptor.get();
    }
    if (acceptor != nullptr) acceptor->stop();
    impl_->workers.stop();
}

}  // namespace velmora
