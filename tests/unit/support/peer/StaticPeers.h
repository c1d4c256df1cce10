#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmora/service/network/NetworkApiService.h"

namespace velmora::test {

// A peer network that sends nothing and reports the counts a test sets.
struct StaticPeers final : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return connections.load(); }
    int32_t networkSize() const override { return size.load(); }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }

    std::atomic<int32_t> connections{0};
    std::atomic<int32_t> size{1};
};

}  // namespace velmora::test
