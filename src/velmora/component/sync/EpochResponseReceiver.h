#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora {

class EpochResponseMessage;

// Takes epoch page answers from the network threads; only queues them.
class EpochResponseReceiver {
public:
    virtual ~EpochResponseReceiver() = default;
    // `peerId` is the public key the connection's peer proved in its handshake, or none.
    virtual void onEpochResponse(std::shared_ptr<const EpochResponseMessage> response,
                                 std::optional<std::string> peerId) = 0;

protected:
    EpochResponseReceiver() = default;
    EpochResponseReceiver(const EpochResponseReceiver&) = default;
    EpochResponseReceiver& operator=(const EpochResponseReceiver&) = default;
};

}  // namespace velmora
