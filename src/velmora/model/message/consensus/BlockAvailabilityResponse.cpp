/*
 * Carries an availability answer whose height decides whether a genesis block follows on the wire.
 * Both constructing paths and the reader keep the block absent when the height is -1.
 */
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"

#include <stdexcept>
#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

BlockAvailabilityResponse::BlockAvailabilityResponse(std::string hash, int64_t height, GenesisBlockMessage genesisBlock)
    : hash_(std::move(hash)), height_(height), genesisBlock_(std::move(genesisBlock)) {
    // A caller passing -1 gets an unknown answer, and the block it supplied is dropped.
    if (height_ == UNKNOWN_HEIGHT) genesisBlock_.reset();
}

BlockAvailabilityResponse BlockAvailabilityResponse::unknown(std::string hash) {
    BlockAvailabilityResponse response;
    response.hash_ = std::move(hash);
    // Must be set, because the default height of 0 counts as known.
    response.height_ = UNKNOWN_HEIGHT;
    return response;
}

void BlockAvailabilityResponse::read(ByteBuffer& buf) {
    hash_ = ByteBufferExt::readString(buf);
    height_ = buf.readInt64();
    // Clears a block left from an earlier read, which an unknown answer would otherwise keep.
    genesisBlock_.reset();
    if (height_ != UNKNOWN_HEIGHT) {
        GenesisBlockMessage genesis;
        genesis.read(buf);
        genesisBlock_ = std::move(genesis);
    }
}

void BlockAvailabilityResponse::write(ByteBuffer& buf) const {
    // Tested before writing, so a failure adds no bytes.
    if (height_ != UNKNOWN_HEIGHT && !genesisBlock_) {
        throw std::logic_error("A known availability answer needs the genesis block that follows its height");
    }
    ByteBufferExt::writeString(buf, hash_);
    buf.writeInt64(height_);
    if (height_ != UNKNOWN_HEIGHT) genesisBlock_->write(buf);
}

}  // namespace velmora
