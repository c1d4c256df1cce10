/*
 * Encodes an epoch's fields into one byte sequence through encode(), which bytes() and
 * GenesisBlock::payload() share, so a block and the payload record taken from it give the same
 * bytes.
 */
#include "velmora/entity/block/GenesisBlockPayload.h"

#include <utility>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {

GenesisBlockPayload::GenesisBlockPayload(int64_t epochIndex, std::vector<std::string> activePromoters,
                                         int32_t activeAnchorCount)
    : epochIndex_(epochIndex), activePromoters_(std::move(activePromoters)), activeAnchorCount_(activeAnchorCount) {}

// Copies the key list, so later changes to the block do not reach the payload.
GenesisBlockPayload GenesisBlockPayload::of(const GenesisBlock& block) {
    return GenesisBlockPayload(block.getEpochIndex(), block.getActivePromoters(), block.getActiveAnchorCount());
}

Bytes GenesisBlockPayload::bytes() const { return encode(epochIndex_, activePromoters_, activeAnchorCount_); }

Bytes GenesisBlockPayload::encode(int64_t epochIndex, const std::vector<std::string>& activePromoters,
                                  int32_t activeAnchorCount) {
    // 8 bytes of epochIndex plus 4 of activeAnchorCount; two keys of 66 bytes each bring the size
    // to 144.
    std::size_t size = 12;
    for (const std::string& key : activePromoters) size += key.size();
    Bytes out;
    out.reserve(size);
    ByteUtils::appendInt64BE(out, epochIndex);
    ByteUtils::appendInt32BE(out, activeAnchorCount);
    for (const std::string& key : activePromoters) ByteUtils::appendUtf8(out, key);
    return out;
}

}  // namespace velmora
