/*
 * Builds page requests whose sort names are free of repeats, whether set by constructor or setter.
 */
#include "velmora/repo/AppPageRequest.h"

#include <algorithm>

namespace velmora {

AppPageRequest::AppPageRequest(int32_t page, int32_t size, std::vector<std::string> sortBy, SortDirection direction)
    : page_(page), size_(size), sortDirection_(direction) {
    setSortBy(std::move(sortBy));
}

void AppPageRequest::setSortBy(std::vector<std::string> names) {
    sortBy_.clear();
    for (auto& n : names) {
        // The first occurrence wins: id, timestamp, id becomes id, timestamp.
        if (std::find(sortBy_.begin(), sortBy_.end(), n) == sortBy_.end()) sortBy_.push_back(std::move(n));
    }
}

}  // namespace velmora
