/*
 * Checks a block against the block it must follow and refuses it with a ValidationException. The
 * same rules are reached in two ways: as check functions that a caller puts into a pipeline for
 * validate() or verify(), and as the fixed sequence in validateHeaderAtImport(). The signature is
 * verified over the carried hash alone, so it vouches for the block's content only together with
 * the hash check, which recomputes that hash. Signatures that verified are remembered in the
 * validator, and both ways share that memory.
 */
#include "velmora/validation/block/BlockValidator.h"

#include <spdlog/spdlog.h>

#include <limits>

#include "velmora/entity/block/Block.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> loggerNamed(const std::string& name) { return Loggers::get(name); }

// The rules of the header checks, shared by the check functions and the import's header list.

void requireHash(spdlog::logger& logger, const Block& block) {
    // The comparison is between texts, so the carried hash must have exactly the form toHexString
    // gives, letter case included.
    const std::string computed = ByteUtils::toHexString(HashUtils::doubleSha256(block.bytes()));
    if (computed != block.getHash()) {
        // The log line is the only place that shows the computed hash; the exception names just
        // the carried one.
        logger.error("Incorrect Hash: {}, {}", block.getHash(), computed);
        throw ValidationException(BlockValidator::refusal("Incorrect hash in block: height #", block));
    }
}

void requireTimestamp(const Block& block, const Block& lastBlock, int64_t now) {
    // Time must strictly advance, so a timestamp equal to the previous block's is refused too.
    if (block.getTimestamp() <= lastBlock.getTimestamp()) {
        throw ValidationException(BlockValidator::refusal("Incorrect timestamp in block: height #", block));
    }
    int64_t latest = 0;
    // Without the saturation, a clock near the end of the range would wrap the limit to a negative
    // value and refuse ordinary blocks. A block exactly at the limit still passes.
    if (__builtin_add_overflow(now, BlockValidator::MAX_BLOCK_FUTURE_DRIFT_MS, &latest)) {
        latest = std::numeric_limits<int64_t>::max();
    }
    if (block.getTimestamp() > latest) {
        throw ValidationException(BlockValidator::refusal("Timestamp too far in the future in block: height #", block));
    }
}

// After height 41 only 42 follows. A last block at the largest 64-bit height has no successor, so
// the answer is false instead of an overflow.
bool followsInHeight(const Block& block, const Block& lastBlock) {
    int64_t expected = 0;
    return !__builtin_add_overflow(lastBlock.getHeight(), int64_t{1}, &expected) && block.getHeight() == expected;
}

void requirePreviousHash(const Block& block, const Block& lastBlock) {
    if (block.getPreviousHash() != lastBlock.getHash()) {
        throw ValidationException(BlockValidator::refusal("Incorrect previous hash in block: height #", block));
    }
}

}  // namespace

BlockValidator::BlockValidator(const std::string& loggerName, const Clock& clock)
    : logger_(loggerNamed(loggerName)), clock_(clock) {}

// Appends what identifies the block to a prefix that ends in "#": height 42 and hash ab12 give
// "... height #42, hash ab12".
std::string BlockValidator::refusal(std::string_view prefix, const Block& block) {
    std::string out(prefix);
    out += std::to_string(block.getHeight());
    out += ", hash ";
    out += block.getHash();
    return out;
}

void BlockValidator::validate(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew,
                              const BlockValidationPipeline& blockValidationPipeline) const {
    blockValidationPipeline.invoke(block, lastBlock, lastMainBlock, isNew);
}

// Turns a refusal into false and logs its reason. Only ValidationException is caught, so a failure
// of another kind reaches the caller and is not taken for a bad block.
bool BlockValidator::verify(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew,
                            const BlockValidationPipeline& blockValidationPipeline) const {
    try {
        validate(block, lastBlock, lastMainBlock, isNew, blockValidationPipeline);
        return true;
    } catch (const ValidationException& e) {
        logger_->error("Verify Exception..........");
        logger_->error("{}", e.what());
        return false;
    }
}

void BlockValidator::requireSignature(const Block& block) const {
    // The lookup takes hash, signature and key together, so the same hash under another signature
    // or key is verified anew.
    if (verifiedSignatures_.holds(block.getHash(), block.getSignature(), block.getPublicKey())) return;
    const Bytes hash = ByteUtils::fromHexString(block.getHash());
    const Bytes publicKey = ByteUtils::fromHexString(block.getPublicKey());
    if (!SignatureUtils::verify(hash, block.getSignature(), publicKey)) {
        throw ValidationException(BlockValidator::refusal("Incorrect signature in block: height #", block));
    }
    // Reached only after a successful verification; a failed signature is not recorded and is
    // verified again next time.
    verifiedSignatures_.record(block.getHash(), block.getSignature(), block.getPublicKey());
}

// The returned function captures this validator, as those of checkHash() and checkTimeStamp() do,
// so the validator must outlive any pipeline holding them.
BlockCheckFunction BlockValidator::checkSignature() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) { requireSignature(block); };
}

BlockCheckFunction BlockValidator::checkHash() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) { requireHash(*logger_, block); };
}

BlockCheckFunction BlockValidator::checkTimeStamp() const {
    return [this](const Block& block, const Block& lastBlock, const MainBlock&, bool) {
        // The clock is read on each run of the check, not when the function is created, so a
        // long-lived pipeline judges by the current time.
        requireTimestamp(block, lastBlock, clock_.nowMillis());
    };
}

BlockCheckFunction BlockValidator::checkHeight() const {
    return [](const Block& block, const Block& lastBlock, const MainBlock&, bool) {
        if (!followsInHeight(block, lastBlock)) {
            throw ValidationException(refusal("Incorrect height in block: height #", block));
        }
    };
}

// Captures nothing, like checkHeight(): both judge from the two blocks alone.
BlockCheckFunction BlockValidator::checkPreviousHash() const {
    return [](const Block& block, const Block& lastBlock, const MainBlock&, bool) {
        requirePreviousHash(block, lastBlock);
    };
}

// Runs the plain comparisons first, then the hashing, and the signature last, so a block that does
// not fit the tip is refused without any cryptography. The hash check must stay before the
// signature check, so that a signature is verified and remembered only for a hash that matches the
// content.
void BlockValidator::validateHeaderAtImport(const Block& block, const Block& tip) const {
    if (!followsInHeight(block, tip)) {
        // Builds its own text instead of using refusal(), to name the tip as well: block 45 on tip
        // 42 reads "height #45 (tip #42)".
        throw ValidationException("Incorrect height in block: height #" + std::to_string(block.getHeight()) +
                                  " (tip #" + std::to_string(tip.getHeight()) + "), hash " + block.getHash());
    }
    requirePreviousHash(block, tip);
    requireTimestamp(block, tip, clock_.nowMillis());
    requireHash(*logger_, block);
    requireSignature(block);
}

}  // namespace velmora
