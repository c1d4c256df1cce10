#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "velmora/model/message/Message.h"
#include "velmora/model/network/NodeInfo.h"

namespace velmora {

// Announces a peer the sender has just admitted: its NodeInfo.
class NewClient final : public Message {
public:
    NewClient() = default;
    explicit NewClient(NodeInfo nodeInfo);

    void read(ByteBuffer& buf) override;
    // Throws std::logic_error for an empty form never filled.
    void write(ByteBuffer& buf) const override;

    const NodeInfo& getNodeInfo() const { return nodeInfo_.value(); }

    bool operator==(const NewClient& other) const { return nodeInfo_ == other.nodeInfo_; }
    std::size_t hash() const;
    std::string toString() const;

private:
    std::optional<NodeInfo> nodeInfo_;
};

}  // namespace velmora
