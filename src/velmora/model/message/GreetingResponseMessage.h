#pragma once

#include <cstddef>
#include <string>

#include "velmora/ext/InsertionOrderedSet.h"
#include "velmora/model/message/Message.h"
#include "velmora/model/network/NodeInfo.h"

namespace velmora {

// Ends the handshake: uid, externalHost (the receiver's host as the sender sees it), the set of known
// peers, accepted, loop.
class GreetingResponseMessage final : public Message {
public:
    using NodeInfoSet = InsertionOrderedSet<NodeInfo>;

    // accepted and loop false.
    GreetingResponseMessage() = default;
    GreetingResponseMessage(std::string uid, std::string externalHost, NodeInfoSet nodesInfo, bool accepted = true,
                            bool loop = false);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getUid() const noexcept { return uid_; }
    const std::string& getExternalHost() const noexcept { return externalHost_; }
    const NodeInfoSet& getNodesInfo() const noexcept { return nodesInfo_; }
    bool getAccepted() const noexcept { return accepted_; }
    bool getLoop() const noexcept { return loop_; }

    bool operator==(const GreetingResponseMessage& other) const;
    std::size_t hash() const;
    std::string toString() const;

private:
    std::string uid_;
    std::string externalHost_;
    NodeInfoSet nodesInfo_;
    bool accepted_ = false;
    bool loop_ = false;
};

}  // namespace velmora
