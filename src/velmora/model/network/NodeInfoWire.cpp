/*
 * Writes and reads peer records as plain field sequences and renders them as text. The node forms
 * call the address forms for their tail, so a change to the address layout changes both records.
 */
#include "velmora/model/network/NodeInfoWire.h"

#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

NetworkAddress NodeInfoWire::readNetworkAddress(ByteBuffer& buf) {
    // Host and port are read in separate statements because C++ leaves the evaluation order of
    // call arguments open, and the buffer must be consumed in written order.
    std::string host = ByteBufferExt::readString(buf);
    const int32_t port = buf.readInt32();
    return NetworkAddress(std::move(host), port);
}

void NodeInfoWire::writeNetworkAddress(ByteBuffer& buf, const NetworkAddress& address) {
    ByteBufferExt::writeString(buf, address.getHost());
    buf.writeInt32(address.getPort());
}

NodeInfo NodeInfoWire::readNodeInfo(ByteBuffer& buf) {
    std::string uid = ByteBufferExt::readString(buf);
    return NodeInfo(std::move(uid), readNetworkAddress(buf));
}

void NodeInfoWire::writeNodeInfo(ByteBuffer& buf, const NodeInfo& info) {
    ByteBufferExt::writeString(buf, info.getUid());
    writeNetworkAddress(buf, info.getAddress());
}

std::string NodeInfoWire::toString(const NetworkAddress& address) {
    return "NetworkAddress(host=" + address.getHost() + ", port=" + std::to_string(address.getPort()) + ")";
}

std::string NodeInfoWire::toString(const NodeInfo& info) {
    return "NodeInfo(uid=" + info.getUid() + ", address=" + toString(info.getAddress()) + ")";
}

}  // namespace velmora
