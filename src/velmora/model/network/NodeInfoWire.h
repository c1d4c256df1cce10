#pragma once

#include <string>

#include "velmora/model/network/NetworkAddress.h"
#include "velmora/model/network/NodeInfo.h"

namespace velmora {

class ByteBuffer;

// The wire form of the peer records, which travel only inside handshake messages:
// NetworkAddress is host (string) then port (int32); NodeInfo is uid (string) then its address.
class NodeInfoWire {
public:
    NodeInfoWire() = delete;

    static NetworkAddress readNetworkAddress(ByteBuffer& buf);
    static void writeNetworkAddress(ByteBuffer& buf, const NetworkAddress& address);
    static NodeInfo readNodeInfo(ByteBuffer& buf);
    static void writeNodeInfo(ByteBuffer& buf, const NodeInfo& info);

    // NetworkAddress(host=<host>, port=<port>)
    static std::string toString(const NetworkAddress& address);
    // NodeInfo(uid=<uid>, address=NetworkAddress(...))
    static std::string toString(const NodeInfo& info);
};

}  // namespace velmora
