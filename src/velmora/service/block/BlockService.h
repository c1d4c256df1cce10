#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/repo/AppPageRequest.h"
#include "velmora/repo/BlockRepo.h"

namespace velmora {

class Block;

// The reads both block services offer over their own kind, and the tip of the whole chain. Each public read
// runs in a read-only database transaction, or joins the caller's. Holds no lock and no state of its own.
template <class B>
class BlockService {
public:
    using Ptr = std::shared_ptr<B>;

    virtual ~BlockService() = default;
    BlockService(const BlockService&) = delete;
    BlockService& operator=(const BlockService&) = delete;

    // NotFoundException "Block <hash> not found".
    Ptr byHash(const std::string& hash) const;
    Page<Ptr> all(const AppPageRequest& pageRequest) const;
    // The block of this kind with the greatest height; NotFoundException "Last block not found".
    Ptr last() const;
    // NotFoundException "Block <hash> not found", or "Block before <hash> not found".
    Ptr previousBlock(const std::string& hash) const;
    // The block of the least height above; NotFoundException "Block <hash> not found", or "Block after <hash> not
    // found".
    Ptr nextBlock(const std::string& hash) const;
    // The tip over both kinds (the main block at equal heights); NotFoundException "Last block not found".
    std::shared_ptr<Block> lastBlock() const;
    int64_t currentHeight() const;

    // The tip over both stores, or null when neither holds a block; runs in the caller's transaction.
    static std::shared_ptr<Block> findTip(const MainBlockRepo& mainBlockRepo, const GenesisBlockRepo& genesisBlockRepo);

protected:
    BlockService(const BlockRepo<B>& repository, const MainBlockRepo& mainBlockRepo,
                 const GenesisBlockRepo& genesisBlockRepo)
        : repository_(repository), mainBlockRepo_(mainBlockRepo), genesisBlockRepo_(genesisBlockRepo) {}

    template <class F>
    auto readOnly(F&& fn) const {
        return repository_.database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) { return fn(); });
    }
    const MainBlockRepo& mainBlockRepo() const noexcept { return mainBlockRepo_; }
    const GenesisBlockRepo& genesisBlockRepo() const noexcept { return genesisBlockRepo_; }

    const BlockRepo<B>& repository_;

private:
    const MainBlockRepo& mainBlockRepo_;
    const GenesisBlockRepo& genesisBlockRepo_;
};

extern template class BlockService<MainBlock>;
extern template class BlockService<GenesisBlock>;

}  // namespace velmora
