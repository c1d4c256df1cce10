#pragma once

#include <memory>

#include "velmora/network/transport/Pipeline.h"

namespace velmora {

class SyncStatusProvider;

// Position 13, the second inbound gate, shared by all connections: hands a message on only while the sync
// status is SYNCHRONIZED, and drops it silently otherwise.
class SyncStatusHandler final : public ChannelHandler {
public:
    explicit SyncStatusHandler(const SyncStatusProvider& syncStatus) noexcept : syncStatus_(syncStatus) {}

    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override;

private:
    const SyncStatusProvider& syncStatus_;
};

}  // namespace velmora
