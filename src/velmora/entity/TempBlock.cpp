/*
 * Converts a block into a hex staging row and back through the serialiser.
 */
#include "velmora/entity/TempBlock.h"

#include "velmora/entity/block/Block.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/SerializationUtils.h"

namespace velmora {

TempBlock TempBlock::fromBlock(const Block& block) {
    return TempBlock(block.getHeight(), ByteUtils::toHexString(SerializationUtils::serialize(block)));
}

std::shared_ptr<Block> TempBlock::toBlock() const {
    const Bytes bytes = ByteUtils::fromHexString(block_);
    auto value = SerializationUtils::deserialize(bytes);
    // The cast yields null for any other record type, which the check below turns into an
    // exception; height_ plays no part in decoding.
    auto block = std::dynamic_pointer_cast<Block>(value);
    if (!block) throw SerializationException("staged row does not hold a block");
    return block;
}

}  // namespace velmora
