/*
 * Encodes a genesis block by running the BlockMessage header step and then adding three fields of
 * its own. Both directions use the same order.
 */
#include "velmora/model/message/GenesisBlockMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

GenesisBlockMessage::GenesisBlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash,
                                         std::string signature, std::string publicKey, int64_t epochIndex,
                                         std::vector<std::string> promoters, int32_t activeAnchorCount)
    : BlockMessage(height, std::move(previousHash), timestamp, std::move(hash), std::move(signature),
                   std::move(publicKey)),
      epochIndex_(epochIndex),
      promoters_(std::move(promoters)),
      activeAnchorCount_(activeAnchorCount) {}

void GenesisBlockMessage::read(ByteBuffer& buf) {
    BlockMessage::read(buf);
    epochIndex_ = buf.readInt64();
    // The list replaces the old one and keeps the order in which the keys were written, so that
    // order survives a round trip.
    promoters_ = ByteBufferExt::readStringList(buf);
    activeAnchorCount_ = buf.readInt32();
}

void GenesisBlockMessage::write(ByteBuffer& buf) const {
    // The header goes first to match read, which hands over to BlockMessage before touching the
    // epoch fields.
    BlockMessage::write(buf);
    buf.writeInt64(epochIndex_);
    ByteBufferExt::writeStringList(buf, promoters_);
    buf.writeInt32(activeAnchorCount_);
}

}  // namespace velmora
