#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The parameters of a query string, decoded ("+" is a blank, %XX a byte), in their order; a name may repeat.
class QueryParams {
public:
    QueryParams() = default;
    // RestStatusException 400 when a decoded name or value is not UTF-8.
    static QueryParams parse(std::string_view query);

    // The first value of that name.
    std::optional<std::string> first(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string> all(std::string_view name) const;
    bool has(std::string_view name) const { return first(name).has_value(); }

    // A text filter: the first value, or none when it is absent, empty or blank; a present value unchanged.
    std::optional<std::string> filter(std::string_view name) const;

    // Percent-decoding; a "%" without two hex digits stays as it is.
    static std::string decode(std::string_view text, bool plusIsBlank);

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// The lenient boolean of request parameters: true for "true", "1" or "yes" in any letter case, false for
// any other text; it never refuses.
class BooleanConverter {
public:
    BooleanConverter() = delete;
    static bool convert(std::string_view text);
    // An absent or empty parameter takes the default.
    static bool param(const QueryParams& query, std::string_view name, bool defaultValue);
};

}  // namespace velmora
