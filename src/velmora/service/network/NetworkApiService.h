#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

class Message;
class NodeInfo;

// The door from the rest of the node to its peers. Implementations are safe to call from any thread and never
// block on the network except sendToAddress while it dials. A message handed over is not changed afterwards.
class NetworkApiService {
public:
    virtual ~NetworkApiService() = default;

    // To every registered peer connection; nothing happens, and nothing is reported, without one.
    virtual void broadcast(std::shared_ptr<const Message> message) = 0;
    // To one peer, over its registered connection or one dialled for the message; failures are not reported.
    virtual void sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) = 0;
    // Registered peer connections.
    virtual int32_t getConnectionSize() const = 0;
    // Address-book entries plus one for this node.
    virtual int32_t networkSize() const = 0;
    // Raw bytes read so far on the peer's registered connection, when there is one.
    virtual std::optional<int64_t> bytesReadFrom(const NodeInfo& nodeInfo) const = 0;

protected:
    NetworkApiService() = default;
    NetworkApiService(const NetworkApiService&) = default;
    NetworkApiService& operator=(const NetworkApiService&) = default;
};

}  // namespace velmora
