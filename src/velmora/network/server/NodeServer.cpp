/*
 * Binds the peer-to-peer port with the options read from the node's properties, keeps the listener
 * and then announces it on the event bus. The listener is the one piece of shared state:
 * onServerReady stores it under mutex_, while stop and boundPort may look at it from other threads
 * at any moment, so both accept that it is not there yet.
 */
#include "velmora/network/server/NodeServer.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "velmora/event/EventBus.h"
#include "velmora/network/server/ServerReadyEvent.h"
#include "velmora/network/transport/P2pRuntime.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/Loggers.h"

namespace velmora {

NodeServer::NodeServer(P2pRuntime& runtime, std::shared_ptr<const PipelineFactory> serverPipeline,
                       const NodeProperties& properties, EventBus& events, std::string bindHost)
    : runtime_(runtime),
      serverPipeline_(std::move(serverPipeline)),
      properties_(properties),
      events_(events),
      bindHost_(std::move(bindHost)) {}

NodeServer::~NodeServer() = default;

void NodeServer::onServerReady() {
    ListenOptions options;
    options.host = bindHost_;
    options.port = properties_.getPort();
    options.backlog = properties_.getBacklog();
    options.keepAlive = properties_.getKeepAlive();
    auto listener = runtime_.listen(options, serverPipeline_);
    // Read before the listener is moved into the member, as the local pointer is null afterwards.
    const int32_t port = listener->port();
    {
        LockGuard lock(mutex_);
        listener_ = std::move(listener);
    }
    Loggers::get("NodeServer")->info("Node is listening on: http://127.0.0.1:{}", port);
    events_.publish(ServerReadyEvent{this});
}

void NodeServer::stop() {
    std::shared_ptr<P2pListener> listener;
    {
        LockGuard lock(mutex_);
        // A copy taken under the lock keeps the listener alive while close runs outside it.
        listener = listener_;
    }
    if (listener) listener->close();
}

std::optional<int32_t> NodeServer::boundPort() const {
    LockGuard lock(mutex_);
    // stop leaves the listener in place, so the port is still reported after closing.
    if (!listener_) return std::nullopt;
    return listener_->port();
}

}  // namespace velmora
