/*
 * Builds the byte sequence that identifies a block, hashes it, and picks the form in which other
 * records hold the block. bytes() passes the stored fields and the virtual payload() to
 * preimage(), while generateHash() runs the same preimage() over loose values, so equal inputs
 * give equal bytes on both paths. Neither the stored hash nor the signature enters the preimage.
 */
#include "velmora/entity/block/Block.h"

#include "velmora/entity/block/MainBlock.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

Block::Block(int64_t timestamp, int64_t height, std::string previousHash, std::string hash, std::string signature,
             std::string publicKey)
    : timestamp_(timestamp),
      height_(height),
      previousHash_(std::move(previousHash)),
      hash_(std::move(hash)),
      signature_(std::move(signature)),
      publicKey_(std::move(publicKey)) {}

Bytes Block::bytes() const { return preimage(timestamp_, height_, previousHash_, publicKey_, payload()); }

Bytes Block::preimage(int64_t timestamp, int64_t height, std::string_view previousHash, std::string_view publicKey,
                      ByteSpan payload) {
    Bytes out;
    // 16 covers the two 8-byte integers.
    out.reserve(16 + previousHash.size() + publicKey.size() + payload.size());
    ByteUtils::appendInt64BE(out, timestamp);
    ByteUtils::appendInt64BE(out, height);
    ByteUtils::appendUtf8(out, previousHash);
    ByteUtils::appendUtf8(out, publicKey);
    ByteUtils::appendBytes(out, payload);
    return out;
}

std::string Block::generateHash(int64_t timestamp, int64_t height, std::string_view previousHash,
                                std::string_view publicKey, ByteSpan payload) {
    return HashUtils::doubleSha256Hex(preimage(timestamp, height, previousHash, publicKey, payload));
}

std::shared_ptr<const Block> Block::asLink(std::shared_ptr<const Block> block) {
    // The kind check is what makes the unchecked downcast valid; null and genesis blocks are
    // returned unchanged.
    if (block && block->kind() == BlockKind::MAIN) {
        return MainBlock::asLink(std::static_pointer_cast<const MainBlock>(std::move(block)));
    }
    return block;
}

}  // namespace velmora
