#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "velmora/api/rest/QueryParams.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/util/Json.h"

namespace velmora {

// The page request of every REST list, bound from the query string: "page", "size" (or "limit"), "sortBy"
// (repeated or comma-separated) and "sortDirection" ("ASC" or "DESC"). Refuses with
// ConstraintViolationException: a value of the wrong type and a failed limit each add an item for their
// field; a malformed sort name (SortValidator) fails the request as a whole with SortConstraint's message.
class RestPageRequest {
public:
    RestPageRequest() = delete;

    static AppPageRequest bind(const QueryParams& query);
};

// The page answer of every REST list: {total, list, page, pageSize, totalPages}.
struct AppPageResponse {
    int64_t total = 0;
    std::vector<Json> list;
    int32_t page = 0;
    int32_t pageSize = 0;
    int32_t totalPages = 0;

    // total / pageSize rounded up (0 for no items), within the 32-bit range.
    static int32_t pagesFor(int64_t total, int32_t pageSize);

    template <class T>
    static AppPageResponse of(const Page<T>& page, const AppPageRequest& request,
                              const std::function<Json(const T&)>& view) {
        AppPageResponse answer;
        answer.total = page.total;
        answer.list.reserve(page.content.size());
        for (const auto& item : page.content) answer.list.push_back(view(item));
        answer.page = request.getPageNumber();
        answer.pageSize = request.getPageSize();
        answer.totalPages = pagesFor(page.total, request.getPageSize());
        return answer;
    }

    Json toJson() const;
    bool operator==(const AppPageResponse&) const = default;
};

}  // namespace velmora
