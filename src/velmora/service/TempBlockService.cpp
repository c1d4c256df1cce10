/*
 * Thin layer over the repository of temporary blocks: calls are passed on, and heights select or
 * count the rows. The optional results of the height queries reach the caller as the repository
 * gives them.
 */
#include "velmora/service/TempBlockService.h"

#include "velmora/repo/TempBlockRepo.h"

namespace velmora {

std::vector<TempBlockService::Ptr> TempBlockService::save(const std::vector<Ptr>& rows) {
    repo_.saveAll(rows);
    // Returns copies of the same pointers, so the caller shares the row objects that were handed
    // to saveAll.
    return rows;
}

TempBlockService::Ptr TempBlockService::byHeight(int64_t height) const { return repo_.findFirstByHeight(height); }

std::vector<TempBlockService::Ptr> TempBlockService::byHeightIn(const std::vector<int64_t>& heights) const {
    // With no heights there is nothing to match, so the repository is not queried.
    if (heights.empty()) return {};
    return repo_.findByHeightIn(heights);
}

int64_t TempBlockService::count() const { return repo_.count(); }

int64_t TempBlockService::countAbove(int64_t height) const { return repo_.countByHeightGreaterThan(height); }

std::optional<int64_t> TempBlockService::minHeight() const { return repo_.minHeight(); }

std::optional<int64_t> TempBlockService::maxHeight() const { return repo_.maxHeight(); }

std::optional<int64_t> TempBlockService::maxHeightBetween(int64_t from, int64_t to) const {
    return repo_.maxHeightBetween(from, to);
}

// The repository's write joins the caller's transaction or runs in one of its own.
void TempBlockService::deleteAll() { repo_.truncate(); }

}  // namespace velmora
