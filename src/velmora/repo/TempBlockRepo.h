#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "velmora/entity/TempBlock.h"
#include "velmora/repo/BaseRepo.h"

namespace velmora {

// Staging rows of a catch-up (at most one per height).
class TempBlockRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<TempBlock>;
    using BaseRepo::BaseRepo;

    Ptr findFirstByHeight(int64_t height) const;
    std::vector<Ptr> findByHeightIn(const std::vector<int64_t>& heights) const;
    int64_t countByHeightGreaterThan(int64_t height) const;
    std::optional<int64_t> maxHeight() const;
    // The highest staged height from `from` to `to`, both included; none when none of them is staged.
    std::optional<int64_t> maxHeightBetween(int64_t from, int64_t to) const;
    std::optional<int64_t> minHeight() const;
    // Empties the table at once.
    void truncate() const;
    int64_t count() const;
    TempBlock& save(TempBlock& row) const;
    void saveAll(const std::vector<Ptr>& rows) const;

private:
    std::vector<Ptr> select(const std::function<void(Query&)>& where, int64_t limit = -1) const;
};

}  // namespace velmora
