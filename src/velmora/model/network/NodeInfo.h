#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "velmora/model/network/NetworkAddress.h"

namespace velmora {

// A peer's identity: its compressed public key as hex text and where it is reached.
class NodeInfo {
public:
    NodeInfo(std::string uid, NetworkAddress address);

    const std::string& getUid() const noexcept { return uid_; }
    const NetworkAddress& getAddress() const noexcept { return address_; }

    bool operator==(const NodeInfo& other) const = default;
    std::size_t hash() const noexcept;

private:
    std::string uid_;
    NetworkAddress address_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::NodeInfo> {
    std::size_t operator()(const velmora::NodeInfo& info) const noexcept { return info.hash(); }
};
