#pragma once

#include "velmora/service/network/NetworkApiService.h"

namespace velmora {

// The peers of a node whose peer-to-peer layer is not running: no connection is registered, so a broadcast
// or a send reaches no one, and the address book holds this node alone.
class StandaloneNetwork final : public NetworkApiService {
public:
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
};

}  // namespace velmora
