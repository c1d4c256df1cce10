/*
 * Binds paging parameters from the query string and computes the page count of the answer. Binding
 * gathers conversion failures and limit failures in one list and throws once at the end, so a
 * client learns of all of them together. A value that fails to convert leaves the request's
 * default in place, and the later limit checks then run on that default.
 */
#include "velmora/api/rest/RestPage.h"

#include <charconv>
#include <limits>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/validation/annotation/SortConstraint.h"
#include "velmora/validation/annotation/SortValidator.h"

namespace velmora {

namespace {

std::optional<int32_t> parseInt32(std::string_view text) {
    int32_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars does not accept a leading plus, so it is skipped here. In a query string the
    // plus must arrive as "%2B": a bare "+5" has been decoded to " 5" and is refused.
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be used up: "12a" stops before the end and is refused, as is 2147483648,
    // which exceeds 32 bits.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

std::vector<std::string> sortNames(const std::vector<std::string>& values) {
    std::vector<std::string> names;
    for (const auto& value : values) {
        std::size_t start = 0;
        // The bound includes the size itself: after the comma in "name," start equals the size,
        // and the empty rest is dropped. " a, ,b" yields "a" and "b".
        while (start <= value.size()) {
            const auto comma = value.find(',', start);
            std::string_view part(value);
            part = part.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            while (!part.empty() && static_cast<unsigned char>(part.front()) <= 0x20) part.remove_prefix(1);
            while (!part.empty() && static_cast<unsigned char>(part.back()) <= 0x20) part.remove_suffix(1);
            if (!part.empty()) names.emplace_back(part);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return names;
}

}  // namespace

AppPageRequest RestPageRequest::bind(const QueryParams& query) {
    AppPageRequest request;
    std::vector<ConstraintViolation> violations;

    const auto bindInt = [&](std::string_view name, std::string_view field, auto set) {
        const auto text = query.first(name);
        // An empty value counts as not given and keeps the default.
        if (!text || text->empty()) return;
        if (const auto value = parseInt32(*text)) {
            set(*value);
        } else {
            violations.push_back({std::string(field), "Failed to convert value of " + std::string(name)});
        }
    };
    bindInt("page", "page", [&](int32_t v) { request.setPage(v); });
    // "size" wins over "limit" when both are given.
    if (query.has("size")) {
        bindInt("size", "size", [&](int32_t v) { request.setSize(v); });
    } else {
        // Failures are reported under the field "size", while the message names the parameter the
        // client sent, "limit".
        bindInt("limit", "size", [&](int32_t v) { request.setLimit(v); });
    }
    if (const auto direction = query.first("sortDirection")) {
        if (*direction == "ASC") {
            request.setSortDirection(SortDirection::ASC);
        } else if (*direction == "DESC") {
            request.setSortDirection(SortDirection::DESC);
        } else {
            violations.push_back({"sortDirection", "Failed to convert value of sortDirection"});
        }
    }
    // All occurrences are joined in order, so "sortBy=a,b&sortBy=c" gives a, b, c.
    if (query.has("sortBy")) request.setSortBy(sortNames(query.all("sortBy")));
    if (request.getPage() < 0) violations.push_back({"page", "must be greater than or equal to 0"});
    if (request.getSize() < 1) violations.push_back({"size", "must be greater than or equal to 1"});
    if (request.getSize() > 100) violations.push_back({"size", "must be less than or equal to 100"});
    // The empty path marks a violation of the whole request; RestErrors::map adds no list item for
    // it.
    if (!SortValidator().isValid(request)) violations.push_back({"", SortConstraint().message});
    if (!violations.empty()) throw ConstraintViolationException(std::move(violations));
    return request;
}

int32_t AppPageResponse::pagesFor(int64_t total, int32_t pageSize) {
    if (total <= 0 || pageSize <= 0) return 0;
    // 101 items at 20 a page give 5 + 1 = 6. Adding the remainder's page after the division avoids
    // the overflow that total + pageSize - 1 could cause near the 64-bit limit.
    const int64_t pages = total / pageSize + (total % pageSize != 0 ? 1 : 0);
    return pages > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(pages);
}

Json AppPageResponse::toJson() const {
    return Json::object({{"total", Json::number(total)},
                         {"list", Json::array(list)},
                         {"page", Json::number(page)},
                         {"pageSize", Json::number(pageSize)},
                         {"totalPages", Json::number(totalPages)}});
}

}  // namespace velmora
