#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/component/seed/EntropySource.h"
#include "velmora/model/dictionary/PhraseLength.h"
#include "velmora/model/dictionary/SeedWordLookup.h"

namespace velmora {

// Turns fresh random bits into a seed phrase over the seed-word list. Stateless beyond its collaborators, which
// must outlive it; safe on any thread.
class SeedPhraseGenerator {
public:
    explicit SeedPhraseGenerator(const SeedWordLookup& seedWords,
                                 const EntropySource& entropy = EntropySource::secure());

    // A new phrase of length.value() words joined by single spaces. Throws NotFoundException when the word list
    // lacks an index, and whatever the random source throws.
    std::string createSeedPhrase(const PhraseLength& length) const;

    // The 11-bit word indexes read from entropy followed by its checksum byte (E/8 + 1 bytes), most significant
    // bit first; only the first E + E/32 bits are read. Throws std::invalid_argument for a buffer of another size.
    static std::vector<int32_t> wordIndexes(ByteSpan entropyWithCheckSum, const PhraseLength& length);

private:
    const SeedWordLookup& seedWords_;
    const EntropySource& entropy_;
};

}  // namespace velmora
