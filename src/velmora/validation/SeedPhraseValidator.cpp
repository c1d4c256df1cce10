/*
 * Checks a seed phrase by rebuilding the bits its words stand for. isValid() splits the text,
 * looks each word up as an 11-bit index and packs the indexes into a byte array. It then hashes
 * all bytes but the last and compares the leading bits of the digest with the checksum bits in
 * that last byte. The buffers that hold phrase data are wiped before it returns a result.
 */
#include "velmora/validation/SeedPhraseValidator.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/model/dictionary/PhraseLength.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

// The largest value that fits 11 bits; a larger index would spill into the bits of the word before
// it.
constexpr int32_t MAX_WORD_INDEX = 2047;

// Returns views into the caller's text, so no word is copied. A doubled, leading or trailing space
// yields an empty word, and an empty text yields one empty word.
std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

// ORs the 11-bit number into the array at bit offset `offset`, most significant bit first.
void writeNextWordIndexToArray(Bytes& array, uint32_t number, std::size_t offset) {
    // For the second word the offset is 11, so b = 1 and r = 3: number >> 6 puts its upper 5 bits
    // into byte 1, and number << 2 puts its lower 6 bits at the top of byte 2.
    const std::size_t b = offset / 8;
    const int r = static_cast<int>(offset % 8);
    array.at(b) |= static_cast<uint8_t>((number >> (SeedPhraseValidator::OUT_OF_BYTE_SIZE + r)) & 0xFF);
    const int toSecond = SeedPhraseValidator::SECOND_BYTE_SKIP_BIT_SIZE - r;
    // For r of 6 or 7 the shift turns to the right, because shifting by a negative count is
    // undefined.
    const uint32_t second = toSecond > 0 ? (number << toSecond) : (number >> -toSecond);
    array.at(b + 1) |= static_cast<uint8_t>(second & 0xFF);
    // From r = 6 on, 11 bits no longer fit two bytes. At offset 22, r is 6: 2 bits go to the first
    // byte, 8 to the second and the last one to the third.
    if (r > SeedPhraseValidator::MAX_FIRST_BIT_INDEX_IN_TWO_BYTE) {
        array.at(b + 2) |= static_cast<uint8_t>((number << (SeedPhraseValidator::THIRD_BYTE_SKIP_BIT_SIZE - r)) & 0xFF);
    }
}

void wordIndexesToEntropyWithCheckSum(Bytes& array, const std::vector<uint32_t>& numbers) {
    for (std::size_t i = 0; i < numbers.size(); ++i) writeNextWordIndexToArray(array, numbers[i], 11 * i);
}

}  // namespace

SeedPhraseValidator::SeedPhraseValidator(const SeedWordLookup& seedWords) : seedWords_(seedWords) {}

bool SeedPhraseValidator::isValid(std::string_view seedPhrase) const {
    const std::vector<std::string_view> words = splitAtSpaces(seedPhrase);
    const std::optional<PhraseLength> length = PhraseLength::fromValue(static_cast<int64_t>(words.size()));
    if (!length) return false;

    // Rounds up to whole bytes: 128 entropy bits and 4 checksum bits make 132 bits, hence 17
    // bytes.
    const auto arraySize =
        static_cast<std::size_t>((length->entropyLength() + length->checkSumLength() + MAX_BYTE_SIZE_MOD) / 8);
    Bytes array(arraySize, 0);
    std::vector<uint32_t> numbers;
    // Reserving up front keeps the vector from reallocating, which would leave unwiped copies of
    // the indexes in freed memory.
    numbers.reserve(words.size());
    for (std::string_view word : words) {
        const std::optional<int32_t> index = seedWords_.findIndexByValue(word);
        if (!index || *index < 0 || *index > MAX_WORD_INDEX) {
            // Only the indexes need wiping here, since the array is still all zero.
            OPENSSL_cleanse(numbers.data(), numbers.size() * sizeof(uint32_t));
            return false;
        }
        numbers.push_back(static_cast<uint32_t>(*index));
    }
    wordIndexesToEntropyWithCheckSum(array, numbers);
    OPENSSL_cleanse(numbers.data(), numbers.size() * sizeof(uint32_t));

    Bytes entropy(array.begin(), array.end() - 1);
    Bytes digest = HashUtils::sha256(entropy);
    const uint8_t h = digest[0];
    // Keeps the top checksum bits and ignores the padding below them: 4 bits give F0, 8 bits give
    // FF.
    const auto mask = static_cast<uint8_t>(~((1u << (8 - length->checkSumLength())) - 1u));
    const bool valid = ((h ^ array.back()) & mask) == 0;
    OPENSSL_cleanse(entropy.data(), entropy.size());
    OPENSSL_cleanse(digest.data(), digest.size());
    OPENSSL_cleanse(array.data(), array.size());
    return valid;
}

}  // namespace velmora
