/*
 * Builds the host and port pair and hashes it from the same two fields that equality compares.
 */
#include "velmora/model/network/NetworkAddress.h"

#include <utility>

namespace velmora {

NetworkAddress::NetworkAddress(std::string host, int32_t port) : host_(std::move(host)), port_(port) {}

std::size_t NetworkAddress::hash() const noexcept {
    const std::size_t h = std::hash<std::string>{}(host_);
    return h * 31 + std::hash<int32_t>{}(port_);
}

}  // namespace velmora
