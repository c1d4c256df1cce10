#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/model/dictionary/SeedWordLookup.h"

namespace velmora {

// The 2,048-word list embedded in the binary, in its fixed order ("abandon" at 0, "zoo" at 2047). It is what the
// first start stores in the seed-word table. Immutable after construction.
class SeedWordList final : public SeedWordLookup {
public:
    static constexpr std::size_t SIZE = 2048;
    static constexpr std::string_view RESOURCE = "bip39-english.txt";

    // The embedded list, read and checked once. Throws std::runtime_error when the resource is not a list of
    // 2,048 distinct words of 3 to 8 lowercase ASCII letters, one per line.
    static const SeedWordList& instance();

    // Parses such a list (LF or CRLF line ends, a final line end optional); throws std::runtime_error otherwise.
    static SeedWordList parse(std::string_view text);

    const std::vector<std::string>& words() const { return words_; }

    std::optional<std::string> findValueByIndex(int32_t index) const override;
    std::optional<int32_t> findIndexByValue(std::string_view value) const override;

private:
    explicit SeedWordList(std::vector<std::string> words);

    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
    };

    std::vector<std::string> words_;
    std::unordered_map<std::string, int32_t, WordHash, std::equal_to<>> indexByWord_;
};

}  // namespace velmora
