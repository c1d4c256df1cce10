#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "velmora/network/transport/P2pRuntime.h"

namespace velmora {

class Channel;
class NetworkAddress;

// What ConnectionService dials through: the outbound side of the runtime, or a test's own.
class Dialler {
public:
    virtual ~Dialler() = default;
    virtual bool isShuttingDown() const noexcept = 0;
    // Exactly one of the callbacks runs, later and on another thread, unless the loops stop first.
    virtual void dial(const NetworkAddress& address, std::function<void(std::shared_ptr<Channel>)> onConnected,
                      std::function<void(const DialError&)> onFailed) = 0;
};

// Dials with the client pipeline and an explicit connect time-out (30 s unless given).
class P2pDialler final : public Dialler {
public:
    P2pDialler(P2pRuntime& runtime, std::shared_ptr<const PipelineFactory> clientPipeline, bool keepAlive,
               std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(30000));

    bool isShuttingDown() const noexcept override { return runtime_.isShuttingDown(); }
    void dial(const NetworkAddress& address, std::function<void(std::shared_ptr<Channel>)> onConnected,
              std::function<void(const DialError&)> onFailed) override;

private:
    P2pRuntime& runtime_;
    std::shared_ptr<const PipelineFactory> clientPipeline_;
    DialOptions options_;
};

// Dials one peer address, waits a bounded time for the TCP connection and hands it to a callback; an
// address that cannot be reached is reported for removal from the address book.
class ConnectionService {
public:
    static constexpr std::chrono::milliseconds kConnectWait{5000};

    // The dialler is resolved at each dial: the client pipeline's handlers depend on what depends on this
    // service. `onUnreachable` drops the address from the address book.
    ConnectionService(std::function<std::shared_ptr<Dialler>()> resolveDialler,
                      std::function<void(const NetworkAddress&)> onUnreachable,
                      std::chrono::milliseconds wait = kConnectWait);

    // True when the connection was established within the wait. An attempt that completes later still runs
    // its outcome: onConnect on success, the removal on failure. Blocks the caller: never call it from an
    // event-loop thread.
    bool connect(const NetworkAddress& address, std::function<void(std::shared_ptr<Channel>)> onConnect = {});

private:
    std::function<std::shared_ptr<Dialler>()> resolveDialler_;
    std::function<void(const NetworkAddress&)> onUnreachable_;
    std::chrono::milliseconds wait_;
};

}  // namespace velmora
