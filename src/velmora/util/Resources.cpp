/*
 * Serves files compiled into the binary by scanning the embedded table from its start; get turns
 * find's empty result into an exception, and list gathers names by prefix.
 */
#include "velmora/util/Resources.h"

#include <algorithm>
#include <stdexcept>

namespace velmora {

std::optional<std::string_view> Resources::find(std::string_view name) {
    for (const auto* e = embedded::kEntries; e->name != nullptr; ++e) {
        if (name == e->name) return std::string_view(e->data, e->size);
    }
    return std::nullopt;
}

std::string_view Resources::get(std::string_view name) {
    auto found = find(name);
    if (!found) throw std::runtime_error("missing embedded resource: " + std::string(name));
    return *found;
}

std::vector<std::string> Resources::list(std::string_view prefix) {
    std::vector<std::string> names;
    for (const auto* e = embedded::kEntries; e->name != nullptr; ++e) {
        std::string_view n(e->name);
        // substr stops at the end of the name, so a name shorter than the prefix does not match.
        if (n.substr(0, prefix.size()) == prefix) names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace velmora
