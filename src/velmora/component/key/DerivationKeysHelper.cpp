#include "velmora/component/key/DerivationKeysHelper.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

constexpr std::size_t MAX_LEVELS = 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The level texts of a well-formed path: "m", then one to three of "/", digits and an optional "h". The pattern
// of the path admits a run of "/" between levels; such a run is refused here rather than read as an empty level.
std::optional<std::vector<std::string_view>> splitLevels(std::string_view path) {
    if (path.empty() || path.front() != 'm') return std::nullopt;
    std::vector<std::string_view> levels;
    std::size_t pos = 1;
    while (pos < path.size()) {
        if (path[pos] != '/') return std::nullopt;
        ++pos;
        const std::size_t start = pos;
        while (pos < path.size() && isDigit(path[pos])) ++pos;
        if (pos == start) return std::nullopt;
        if (pos < path.size() && path[pos] == 'h') ++pos;
        if (levels.size() == MAX_LEVELS) return std::nullopt;
        levels.push_back(path.substr(start, pos - start));
    }
    if (levels.empty()) return std::nullopt;
    return levels;
}

uint32_t childIndex(std::string_view level) {
    const bool hardened = level.back() == 'h';
    if (hardened) level.remove_suffix(1);
    int32_t number = 0;
    const auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), number);
    if (error != std::errc{} || end != level.data() + level.size()) throw std::invalid_argument("Invalid child index");
    const auto index = static_cast<uint32_t>(number);
    return hardened ? (index | DerivationKeysHelper::HARDENED_FLAG) : index;
}

}  // namespace

ExtendedKey DerivationKeysHelper::derive(const ExtendedKey& rootKey, std::string_view derivationPath) const {
    const std::optional<std::vector<std::string_view>> levels = splitLevels(derivationPath);
    if (!levels) throw std::invalid_argument("Invalid derivation path");
    // Every index is read before any key is derived, so a bad level yields nothing.
    std::vector<uint32_t> indexes;
    indexes.reserve(levels->size());
    for (std::string_view level : *levels) indexes.push_back(childIndex(level));

    ExtendedKey key = rootKey.derive(indexes.front());
    for (std::size_t i = 1; i < indexes.size(); ++i) key = key.derive(indexes[i]);
    return key;
}

}  // namespace velmora
