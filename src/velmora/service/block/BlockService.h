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
    // The block of the least height above; NotFoundException "Block <hash> not found", or "Block after <hash> not found".
    Ptr nextBlock(const std::string& hash) const;
    // The tip over both kinds (the main block at equal heights); NotFoundException "Last block not found".
    std::shared_ptr<Block> lastBlock() const;
    int64_t currentHeight() const;

    // Wiring, once, before the first use.
    void setMainBlockRepo(const MainBlockRepo& repo) { mainBlockRepo_ = &repo; }
    void setGenesisBlockRepo(const GenesisBlockRepo& repo) { genesisBlockRepo_ = &repo; }

    // The tip over both stores, or null when neither holds a block; runs in the caller's transaction.
    static std::shared_ptr<Block> findTip(const MainBlockRepo& mainBlockRepo, const GenesisBlockRepo& genesisBlockRepo);

protected:
    explicit BlockService(const BlockRepo<B>& repository) : repository_(repository) {}

    template <class F>
    auto readOnly(F&& fn) const {
        return repository_.database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) { return fn(); });
    }
    // std::logic_error when the wiring has not set it.
    const MainBlockRepo& mainBlockRepo() const;
    const GenesisBlockRepo& genesisBlockRepo() const;

    const BlockRepo<B>& repository_;

private:
    const MainBlockRepo* mainBlockRepo_ = nullptr;
    const GenesisBlockRepo* genesisBlockRepo_ = nullptr;
};

extern template class BlockService<MainBlock>;
extern template class BlockService<GenesisBlock>;

}  // namespace velmora
