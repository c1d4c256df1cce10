#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

namespace embedded {
struct ResourceEntry {
    const char* name;
    const char* data;
    std::size_t size;
};
// Terminated by an entry whose name is null; defined in the generated source.
extern const ResourceEntry kEntries[];
}  // namespace embedded

// Files embedded into the binary at build time: everything under resources/ (named by its path there,
// e.g. "bip39-english.txt"), the SQL migrations (e.g. "db/migration/sqlite/V1__baseline.sql") and the
// documentation page's assets (e.g. "docs/swagger-ui/swagger-ui.css").
class Resources {
public:
    static std::optional<std::string_view> find(std::string_view name);
    // Throws std::runtime_error naming the resource when it is missing.
    static std::string_view get(std::string_view name);
    // Names starting with the prefix, sorted.
    static std::vector<std::string> list(std::string_view prefix);
};

}  // namespace velmora
