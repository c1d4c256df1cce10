#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/util/Mutex.h"

namespace velmora {

class EventBus;
class NodeProperties;
class P2pListener;
class P2pRuntime;
class PipelineFactory;

// Opens the node's peer-to-peer port once the application is ready and announces it with ServerReadyEvent.
class NodeServer {
public:
    // `bindHost` empty: every local interface.
    NodeServer(P2pRuntime& runtime, std::shared_ptr<const PipelineFactory> serverPipeline,
               const NodeProperties& properties, EventBus& events, std::string bindHost = {});
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // Binds `node.port` with backlog `node.backlog` and keep-alive `node.keep-alive`, logs, then publishes
    // ServerReadyEvent on this thread. A failed bind (the port in use, no permission) throws
    // std::system_error, logs nothing and publishes nothing: the start fails.
    void onServerReady();

    // Starts closing the listening socket; the peer connections stay to the registry and the runtime.
    void stop();

    // The bound port, once bound (node.port 0 binds an ephemeral one).
    std::optional<int32_t> boundPort() const;

private:
    P2pRuntime& runtime_;
    std::shared_ptr<const PipelineFactory> serverPipeline_;
    const NodeProperties& properties_;
    EventBus& events_;
    std::string bindHost_;
    mutable Mutex mutex_;
    std::shared_ptr<P2pListener> listener_
        GUARDED_BY(mutex_);  // bound on the start-up thread, closed on the shutdown one
};

}  // namespace velmora
