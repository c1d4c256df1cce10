#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora {

class Channel;
class PipelineFactory;
struct P2pRuntimeState;

struct ListenOptions {
    std::string host;  // empty: every local interface
    int32_t port = 0;  // 0: an ephemeral port
    int32_t backlog = 512;
    bool keepAlive = true;  // on every accepted connection
};

struct DialOptions {
    bool keepAlive = true;
    std::chrono::milliseconds connectTimeout{30000};
};

struct DialError {
    std::string message;
    bool cancelled = false;  // the event loops were stopping: nothing is wrong with the address
};

// A bound listening socket. Closing it stops accepting; the connections it accepted stay open.
class P2pListener {
public:
    virtual ~P2pListener() = default;
    virtual int32_t port() const noexcept = 0;
    virtual void close() = 0;
};

// The peer-to-peer event loops: one acceptor thread that serves the listening sockets, started by the first
// listener, and worker loops of one thread each that serve every accepted and dialled connection, started as
// connections arrive. Each connection stays on one worker thread for its life; a new one goes to a worker
// that serves none, else to a new worker while fewer than the cap run, else to the least busy. Threads end
// only at shutdown. Channels made here must not outlive it.
class P2pRuntime {
public:
    // Twice the hardware threads, at least 1: the cap of worker threads.
    static std::size_t defaultThreads() noexcept;

    explicit P2pRuntime(std::size_t maxWorkerThreads = defaultThreads());
    ~P2pRuntime();
    P2pRuntime(const P2pRuntime&) = delete;
    P2pRuntime& operator=(const P2pRuntime&) = delete;

    // Binds and listens before returning; std::system_error when the port cannot be bound. Each accepted
    // connection gets a new pipeline from the factory.
    std::shared_ptr<P2pListener> listen(const ListenOptions& options, std::shared_ptr<const PipelineFactory> pipelines);

    // Connects in the background. onConnected runs on the new connection's strand once its pipeline is
    // active; onFailed runs on a worker thread after a refusal, an unreachable host, or the time-out, and
    // at once on the calling thread (cancelled) when the loops are already stopping. Loops stopped during
    // an attempt may run neither. When no worker thread can be started at all, onFailed runs at once too.
    void dial(const std::string& host, int32_t port, const DialOptions& options,
              std::shared_ptr<const PipelineFactory> pipelines,
              std::function<void(std::shared_ptr<Channel>)> onConnected,
              std::function<void(const DialError&)> onFailed);

    bool isShuttingDown() const noexcept;
    std::size_t openChannels() const;
    // Event-loop threads started so far: the acceptor's and the workers'.
    std::size_t threads() const;

    // Graceful stop: no new connections, every listener and connection closed, then the loops end (after at
    // most `grace` of waiting for the closes). Idempotent; also run by the destructor.
    void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    std::unique_ptr<P2pRuntimeState> impl_;
};

}  // namespace velmora
