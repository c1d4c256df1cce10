/*
 * Parses the embedded word list strictly and answers lookups in both directions. parse checks the
 * shape of each line and the total, then the constructor builds the reverse index and rejects
 * duplicates, so a finished list maps each index to one word and back.
 */
#include "velmora/model/dictionary/SeedWordList.h"

#include <stdexcept>
#include <utility>

#include "velmora/util/Resources.h"

namespace velmora {

namespace {

bool isWord(std::string_view word) {
    if (word.size() < 3 || word.size() > 8) return false;
    for (char c : word) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

}  // namespace

const SeedWordList& SeedWordList::instance() {
    // Initialised once even under concurrent first calls; if parsing throws, the next call tries
    // again.
    static const SeedWordList list = parse(Resources::get(RESOURCE));
    return list;
}

SeedWordList SeedWordList::parse(std::string_view text) {
    std::vector<std::string> words;
    words.reserve(SIZE);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // After a final line end the rest is empty and the loop stops, so no extra blank line is
        // seen; a blank line elsewhere fails isWord.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Each accepted line adds one word, so the word count plus one is the current line number.
        if (!isWord(line))
            throw std::runtime_error("seed-word list: malformed line " + std::to_string(words.size() + 1));
        if (words.size() == SIZE) throw std::runtime_error("seed-word list: more than 2048 words");
        words.emplace_back(line);
    }
    if (words.size() != SIZE) throw std::runtime_error("seed-word list: fewer than 2048 words");
    return SeedWordList(std::move(words));
}

SeedWordList::SeedWordList(std::vector<std::string> words) : words_(std::move(words)) {
    indexByWord_.reserve(words_.size());
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (!indexByWord_.emplace(words_[i], static_cast<int32_t>(i)).second) {
            throw std::runtime_error("seed-word list: duplicate word at line " + std::to_string(i + 1));
        }
    }
}

std::optional<std::string> SeedWordList::findValueByIndex(int32_t index) const {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= words_.size()) return std::nullopt;
    return words_[static_cast<std::size_t>(index)];
}

std::optional<int32_t> SeedWordList::findIndexByValue(std::string_view value) const {
    const auto found = indexByWord_.find(value);
    if (found == indexByWord_.end()) return std::nullopt;
    return found->second;
}

}  // namespace velmora
