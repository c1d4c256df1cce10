#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora {

class BlockAvailabilityResponse;

// Takes availability answers from the network threads; only queues them.
class BlockAvailabilityReceiver {
public:
    virtual ~BlockAvailabilityReceiver() = default;
    // `peerId` is the public key the connection's peer proved in its handshake, or none.
    virtual void onBlockAvailabilityResponse(std::shared_ptr<const BlockAvailabilityResponse> response,
                                             std::optional<std::string> peerId) = 0;

protected:
    BlockAvailabilityReceiver() = default;
    BlockAvailabilityReceiver(const BlockAvailabilityReceiver&) = default;
    BlockAvailabilityReceiver& operator=(const BlockAvailabilityReceiver&) = default;
};

}  // namespace velmora
