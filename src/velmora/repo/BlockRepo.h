#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/repo/BaseRepo.h"

namespace velmora {

// Where a block stands, without the rest of its row.
struct BlockHeightStamp {
    int64_t height = 0;
    int64_t timestamp = 0;
};

// Block queries over one block kind's table (main_block or genesis_block). "Nothing" is a null pointer.
// Only the stored fields come back: a main block's lists are not stored with its row.
template <class B>
class BlockRepo : public BaseRepo {
public:
    using BaseRepo::BaseRepo;
    using Ptr = std::shared_ptr<B>;

    Ptr findOneByHash(const std::string& hash) const;
    Ptr findTopByOrderByHeightDesc() const;
    Ptr findTopByOrderByHeightAsc() const;
    Ptr findFirstByPublicKeyOrderByHeightDesc(const std::string& publicKey) const;
    Ptr findFirstByHeightLessThanOrderByHeightDesc(int64_t height) const;
    Ptr findFirstByHeightGreaterThan(int64_t height) const;  // the lowest height above
    std::vector<Ptr> findAllByHeightGreaterThan(int64_t height) const;
    std::vector<Ptr> findAllByHeightInOrderByHeight(const std::vector<int64_t>& heights) const;
    std::vector<Ptr> findAll() const;
    // The blocks with these ids (for loading the links of receipts), in no particular order.
    std::vector<Ptr> findAllByIdIn(const std::vector<int64_t>& ids) const;
    Page<Ptr> findAll(const AppPageRequest& page) const;
    int64_t count() const;
    int64_t countByHeightBetween(int64_t low, int64_t high) const;  // both bounds included
    // The height and timestamp of the highest (or lowest) stored block, read without its lists.
    std::optional<BlockHeightStamp> findEndHeightStamp(bool highest) const;

    // Inserts (id 0: a new id from block_seq is set on the block) or overwrites the row with the block's id.
    B& save(B& block) const;
    void remove(const B& block) const;  // "delete"
    void deleteAll() const;

protected:
    std::vector<Ptr> select(const std::string& where, const std::function<void(Query&)>& bind, const std::string& tail,
                            int64_t limit = -1, int64_t offset = 0) const;
    Ptr one(const std::string& where, const std::function<void(Query&)>& bind, const std::string& tail,
            bool unique) const;
};

extern template class BlockRepo<MainBlock>;
extern template class BlockRepo<GenesisBlock>;

}  // namespace velmora

// The kind repositories of this family, so that including the family header gives all of them.
#include "velmora/repo/GenesisBlockRepo.h"  // IWYU pragma: export
#include "velmora/repo/MainBlockRepo.h"     // IWYU pragma: export
