#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace velmora {

class Block;
class MainBlock;

// One rule over a block and the chain it must extend: returns to accept, throws ValidationException to refuse.
// Arguments: the block under check, the block it must directly follow, the main block whose state root the
// state root check carries forward, and whether the block is checked under consensus (false during catch-up
// and the boot check).
using BlockCheckFunction =
    std::function<void(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew)>;

// A fixed, ordered list of block checks. Keeps nothing between runs, so one pipeline may serve any number of
// blocks and threads.
class BlockValidationPipeline {
public:
    explicit BlockValidationPipeline(std::vector<BlockCheckFunction> checks) : checks_(std::move(checks)) {}

    // Runs the checks in order; the first exception of any kind ends the run and leaves unchanged.
    void invoke(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew) const;

    const std::vector<BlockCheckFunction>& getChecks() const noexcept { return checks_; }

private:
    std::vector<BlockCheckFunction> checks_;
};

}  // namespace velmora
