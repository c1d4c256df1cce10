#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Read access to the seed-word list: the word at an index (0 to 2047) and the index of a word. Implementations
// are safe to call from any thread.
class SeedWordLookup {
public:
    virtual ~SeedWordLookup() = default;

    virtual std::optional<std::string> findValueByIndex(int32_t index) const = 0;
    // Exact match: the text must equal the stored word character for character.
    virtual std::optional<int32_t> findIndexByValue(std::string_view value) const = 0;

protected:
    SeedWordLookup() = default;
    SeedWordLookup(const SeedWordLookup&) = default;
    SeedWordLookup& operator=(const SeedWordLookup&) = default;
};

}  // namespace velmora
