#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

enum class SortDirection { ASC, DESC };

// A page request: page number from 0, page size, sort names (kept in first-appearance order, no repeats)
// and one direction for all of them. An empty sortBy means no ordering.
class AppPageRequest {
public:
    AppPageRequest() = default;
    AppPageRequest(int32_t page, int32_t size, std::vector<std::string> sortBy = {"id", "timestamp"},
                   SortDirection direction = SortDirection::DESC);

    int32_t getPage() const { return page_; }
    void setPage(int32_t v) { page_ = v; }
    int32_t getSize() const { return size_; }
    void setSize(int32_t v) { size_ = v; }
    int32_t getLimit() const { return size_; }
    void setLimit(int32_t v) { size_ = v; }
    const std::vector<std::string>& getSortBy() const { return sortBy_; }
    void setSortBy(std::vector<std::string> names);
    SortDirection getSortDirection() const { return sortDirection_; }
    void setSortDirection(SortDirection v) { sortDirection_ = v; }

    int32_t getPageNumber() const { return page_; }
    int32_t getPageSize() const { return size_; }
    // page × size as a 64-bit product: cannot overflow for 32-bit factors.
    int64_t getOffset() const { return static_cast<int64_t>(page_) * static_cast<int64_t>(size_); }

private:
    int32_t page_ = 0;
    int32_t size_ = 10;
    std::vector<std::string> sortBy_{"id", "timestamp"};
    SortDirection sortDirection_ = SortDirection::DESC;
};

// One page of results and the number of all matching records.
template <class T>
struct Page {
    std::vector<T> content;
    int64_t total = 0;
};

}  // namespace velmora
