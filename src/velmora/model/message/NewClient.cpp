/*
 * Carries one peer record that may be absent: hash() and toString() accept the empty form, giving
 * 0 and "null", but write() does not.
 */
#include "velmora/model/message/NewClient.h"

#include <stdexcept>
#include <utility>

#include "velmora/model/network/NodeInfoWire.h"

namespace velmora {

NewClient::NewClient(NodeInfo nodeInfo) : nodeInfo_(std::move(nodeInfo)) {}

void NewClient::read(ByteBuffer& buf) { nodeInfo_ = NodeInfoWire::readNodeInfo(buf); }

void NewClient::write(ByteBuffer& buf) const {
    // Checked before the first byte is written, so a refused message leaves the buffer as it was.
    if (!nodeInfo_) throw std::logic_error("Cannot write a NewClient message without its nodeInfo");
    NodeInfoWire::writeNodeInfo(buf, *nodeInfo_);
}

std::size_t NewClient::hash() const { return nodeInfo_ ? nodeInfo_->hash() : 0; }

std::string NewClient::toString() const {
    return "NewClient(nodeInfo=" + (nodeInfo_ ? NodeInfoWire::toString(*nodeInfo_) : std::string("null")) + ")";
}

}  // namespace velmora
