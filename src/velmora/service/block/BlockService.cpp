/*
 * Supplies the reads that both block services share, each over its own kind's repository. The
 * neighbour lookups first resolve the hash with byHash() and then search by height, so gaps
 * between the heights of one kind are stepped over. The chain tip is worked out in findTip(), on
 * which lastBlock() and, through it, currentHeight() are built.
 */
#include "velmora/service/block/BlockService.h"

#include <limits>
#include <stdexcept>

#include "velmora/db/Database.h"
#include "velmora/exception/NotFoundException.h"

namespace velmora {

template <class B>
typename BlockService<B>::Ptr BlockService<B>::byHash(const std::string& hash) const {
    auto block = repository_.findOneByHash(hash);
    if (!block) throw NotFoundException(NotFoundException::blockMessage(hash));
    return block;
}

template <class B>
Page<typename BlockService<B>::Ptr> BlockService<B>::all(const AppPageRequest& pageRequest) const {
    return repository_.findAll(pageRequest);
}

template <class B>
typename BlockService<B>::Ptr BlockService<B>::last() const {
    // The search is strictly below its bound, so passing the largest int64 value turns it into a
    // search for the top block.
    auto block = repository_.findFirstByHeightLessThanOrderByHeightDesc(std::numeric_limits<int64_t>::max());
    if (!block) throw NotFoundException("Last block not found");
    return block;
}

template <class B>
typename BlockService<B>::Ptr BlockService<B>::previousBlock(const std::string& hash) const {
    return readOnly([&] {
        auto block = byHash(hash);
        auto previous = repository_.findFirstByHeightLessThanOrderByHeightDesc(block->getHeight());
        if (!previous) throw NotFoundException("Block before " + hash + " not found");
        return previous;
    });
}

template <class B>
typename BlockService<B>::Ptr BlockService<B>::nextBlock(const std::string& hash) const {
    return readOnly([&] {
        auto block = byHash(hash);
        auto next = repository_.findFirstByHeightGreaterThan(block->getHeight());
        if (!next) throw NotFoundException("Block after " + hash + " not found");
        return next;
    });
}

template <class B>
std::shared_ptr<Block> BlockService<B>::findTip(const MainBlockRepo& mainBlockRepo,
                                                const GenesisBlockRepo& genesisBlockRepo) {
    // Asked for on every call of the APIs: only the higher of the two tips is read, with its lists; a main
    // block on top (the usual case) in one statement.
    if (auto main = mainBlockRepo.findTopUnlessGenesisAbove()) return main;
    // Null from the first query means that a genesis block is higher or that there is no main
    // block; this query settles both cases, and its null means an empty chain.
    return genesisBlockRepo.findTopByOrderByHeightDesc();
}

template <class B>
std::shared_ptr<Block> BlockService<B>::lastBlock() const {
    return readOnly([&] {
        auto tip = findTip(mainBlockRepo(), genesisBlockRepo());
        if (!tip) throw NotFoundException("Last block not found");
        return tip;
    });
}

template <class B>
int64_t BlockService<B>::currentHeight() const {
    return lastBlock()->getHeight();
}

// The member bodies are visible only in this source, so both kinds are instantiated here, below
// the definitions; the header's extern declarations rely on it.
template class BlockService<MainBlock>;
template class BlockService<GenesisBlock>;

}  // namespace velmora
