#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/entity/TempBlock.h"

namespace velmora {

class TempBlockRepo;

// The staging store of a catch-up: each operation is one repository call. Safe from any thread; readers may see
// the table before or after a page is stored.
class TempBlockService {
public:
    using Ptr = std::shared_ptr<TempBlock>;

    explicit TempBlockService(const TempBlockRepo& repo) : repo_(repo) {}

    // Inserts every row in one repository call.
    std::vector<Ptr> save(const std::vector<Ptr>& rows);
    Ptr byHeight(int64_t height) const;  // null when none
    // Rows at any of the heights, in no particular order; heights without a row are skipped.
    std::vector<Ptr> byHeightIn(const std::vector<int64_t>& heights) const;
    int64_t count() const;
    int64_t countAbove(int64_t height) const;
    std::optional<int64_t> minHeight() const;
    std::optional<int64_t> maxHeight() const;
    // The highest staged height from `from` to `to`, both included; none when none of them is staged.
    std::optional<int64_t> maxHeightBetween(int64_t from, int64_t to) const;
    // Empties the table with one truncation inside one database transaction.
    void deleteAll();

private:
    const TempBlockRepo& repo_;
};

}  // namespace velmora
