/*
 * Builds a peer record and hashes it from the uid and address that equality also compares.
 */
#include "velmora/model/network/NodeInfo.h"

#include <utility>

namespace velmora {

NodeInfo::NodeInfo(std::string uid, NetworkAddress address) : uid_(std::move(uid)), address_(std::move(address)) {}

std::size_t NodeInfo::hash() const noexcept { return std::hash<std::string>{}(uid_)*31 + address_.hash(); }

}  // namespace velmora
