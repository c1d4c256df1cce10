#pragma once

#include <memory>
#include <string>

#include "validation/transaction/TxSamples.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::test {

// Signs a main block the way its producer does: hash of the preimage, signature over the hash's bytes.
inline void signBlock(MainBlock& block, const Signer& producer) {
    block.setPublicKey(producer.publicKeyHex);
    block.setHash(HashUtils::doubleSha256Hex(block.bytes()));
    block.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(block.getHash()), producer.privateKey));
}

// The block before the one under test: only its height, hash and timestamp are read by the header checks,
// and its state root by the state root check.
inline std::shared_ptr<MainBlock> previousBlock(int64_t height, int64_t timestamp, const std::string& stateRoot) {
    auto block = std::make_shared<MainBlock>();
    block->setHeight(height);
    block->setTimestamp(timestamp);
    block->setPreviousHash(std::string(64, '0'));
    block->setStateMerkleHash(stateRoot);
    block->setHash(HashUtils::doubleSha256Hex(block->bytes()));
    return block;
}

}  // namespace velmora::test
