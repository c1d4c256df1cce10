/*
 * Encodes the reply to an epoch request, with an optional genesis block at its end.
 */
#include "velmora/model/message/EpochResponseMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

// The genesis block precedes the main blocks in this parameter list, but on the wire it follows
// them.
EpochResponseMessage::EpochResponseMessage(std::string promoterKey, bool isEpochExists,
                                           std::optional<GenesisBlockMessage> genesisBlock,
                                           std::vector<MainBlockMessage> mainBlocks)
    : promoterKey_(std::move(promoterKey)),
      isEpochExists_(isEpochExists),
      genesisBlock_(std::move(genesisBlock)),
      mainBlocks_(std::move(mainBlocks)) {}

void EpochResponseMessage::read(ByteBuffer& buf) {
    promoterKey_ = ByteBufferExt::readString(buf);
    isEpochExists_ = ByteBufferExt::readBool(buf);
    mainBlocks_ = ByteBufferExt::readList<MainBlockMessage>(buf);
    if (ByteBufferExt::readBool(buf)) {
        // Decoded into a local first, so if this read throws, genesisBlock_ keeps its earlier
        // value.
        GenesisBlockMessage genesis;
        genesis.read(buf);
        genesisBlock_ = std::move(genesis);
    } else {
        // Clears a genesis block left from an earlier decode into the same object.
        genesisBlock_.reset();
    }
}

void EpochResponseMessage::write(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, promoterKey_);
    ByteBufferExt::writeBool(buf, isEpochExists_);
    ByteBufferExt::writeList(buf, mainBlocks_);
    // The flag is written even when no block follows, because the reader always expects it.
    ByteBufferExt::writeBool(buf, genesisBlock_.has_value());
    if (genesisBlock_) genesisBlock_->write(buf);
}

}  // namespace velmora
