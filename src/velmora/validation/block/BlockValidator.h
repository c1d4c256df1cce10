#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/validation/block/BlockValidationPipeline.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"

namespace spdlog {
class logger;
}

namespace velmora {

class Clock;

// Base of block validation: the two ways of running a check list and the checks of a block's header.
// Holds its logger, the ledger's clock and the block signatures it found to hold; any number of threads may use it
// at once.
class BlockValidator {
public:
    // How far a block's timestamp may lie ahead of this node's clock, ms.
    static constexpr int64_t MAX_BLOCK_FUTURE_DRIFT_MS = 60000;

    virtual ~BlockValidator() = default;
    BlockValidator(const BlockValidator&) = delete;
    BlockValidator& operator=(const BlockValidator&) = delete;

    // True when every check passes; a ValidationException becomes two ERROR lines ("Verify Exception.........."
    // and its message) and false. Every other error leaves unchanged.
    bool verify(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew,
                const BlockValidationPipeline& blockValidationPipeline) const;
    // Runs the pipeline; every error leaves unchanged.
    virtual void validate(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew,
                          const BlockValidationPipeline& blockValidationPipeline) const;

    // The producer's signature over the 32 bytes the declared hash spells. A signature text that is not
    // Base64 raises std::invalid_argument rather than refusing. A signature of the same three texts found to hold
    // before (a staged block checked at its page, then imported) is not verified again.
    BlockCheckFunction checkSignature() const;
    // The declared hash equals the hash of the block's preimage, character by character.
    BlockCheckFunction checkHash() const;
    // Later than the previous block, and at most MAX_BLOCK_FUTURE_DRIFT_MS ahead of the clock.
    BlockCheckFunction checkTimeStamp() const;
    // Exactly one above the previous block.
    BlockCheckFunction checkHeight() const;
    // Names the previous block's hash.
    BlockCheckFunction checkPreviousHash() const;

    // The header checks block import repeats against the tip it commits on, in import's order: height (the
    // refusal also names the tip's height), previous hash, timestamp, hash, signature. The rules are those of
    // the check functions above, the future bound included. Throws the first refusal.
    void validateHeaderAtImport(const Block& block, const Block& tip) const;

    // "<prefix><height>, hash <hash>": the form of every block-level refusal.
    static std::string refusal(std::string_view prefix, const Block& block);

protected:
    BlockValidator(const std::string& loggerName, const Clock& clock);

    spdlog::logger& logger() const { return *logger_; }

private:
    // More than an epoch of staged blocks at the default epoch height: a catch-up checks them all before it
    // imports the first.
    static constexpr std::size_t kVerifiedBlockSignatures = 1U << 15U;

    void requireSignature(const Block& block) const;

    std::shared_ptr<spdlog::logger> logger_;
    const Clock& clock_;
    mutable AdmittedSignatures verifiedSignatures_{kVerifiedBlockSignatures};
};

}  // namespace velmora
