#pragma once

#include <string_view>

#include "velmora/model/dictionary/SeedWordLookup.h"

namespace velmora {

// Decides whether a text is a seed phrase: a supported number of list words whose trailing checksum bits match
// the SHA-256 of the entropy they carry. Stateless beyond the word lookup, which must outlive it.
class SeedPhraseValidator {
public:
    static constexpr int MAX_BYTE_SIZE_MOD = 7;
    static constexpr int OUT_OF_BYTE_SIZE = 3;
    static constexpr int MAX_FIRST_BIT_INDEX_IN_TWO_BYTE = 5;
    static constexpr int SECOND_BYTE_SKIP_BIT_SIZE = 5;
    static constexpr int THIRD_BYTE_SKIP_BIT_SIZE = 13;

    explicit SeedPhraseValidator(const SeedWordLookup& seedWords);

    // Splits at every single space, keeping empty words. False for every malformed phrase; never throws for
    // the text's sake.
    bool isValid(std::string_view seedPhrase) const;

private:
    const SeedWordLookup& seedWords_;
};

}  // namespace velmora
