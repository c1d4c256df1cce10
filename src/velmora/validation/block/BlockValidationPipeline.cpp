/*
 * Calls the checks one after another with the same arguments; with no handler here, an exception
 * skips the rest.
 */
#include "velmora/validation/block/BlockValidationPipeline.h"

namespace velmora {

void BlockValidationPipeline::invoke(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock,
                                     bool isNew) const {
    for (const auto& check : checks_) check(block, lastBlock, lastMainBlock, isNew);
}

}  // namespace velmora
