/*
 * Defines the supported phrase lengths and finds one by its word count.
 */
#include "velmora/model/dictionary/PhraseLength.h"

namespace velmora {

// 12 words * 11 bits = 132 = 128 + 4.
const PhraseLength PhraseLength::TWELVE{12, 128, 4};

const std::array<PhraseLength, 1>& PhraseLength::values() {
    static const std::array<PhraseLength, 1> all{TWELVE};
    return all;
}

std::optional<PhraseLength> PhraseLength::fromValue(int64_t count) {
    std::optional<PhraseLength> found;
    for (const PhraseLength& length : values()) {
        if (length.value() != count) continue;
        // A second match makes the count ambiguous, so nothing is returned.
        if (found) return std::nullopt;
        found = length;
    }
    return found;
}

}  // namespace velmora
