#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora {

// A peer's network address: host text (case-sensitive, may be empty) and port.
class NetworkAddress {
public:
    NetworkAddress(std::string host, int32_t port);

    // A TCP port a node can listen on or be dialled at.
    static constexpr bool isValidPort(int32_t port) noexcept { return port >= 1 && port <= 65535; }

    const std::string& getHost() const noexcept { return host_; }
    int32_t getPort() const noexcept { return port_; }

    bool operator==(const NetworkAddress& other) const = default;
    std::size_t hash() const noexcept;

private:
    std::string host_;
    int32_t port_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::NetworkAddress> {
    std::size_t operator()(const velmora::NetworkAddress& address) const noexcept { return address.hash(); }
};
