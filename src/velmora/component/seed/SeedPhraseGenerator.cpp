/*
 * Draws entropy, appends the first byte of its SHA-256 digest as a checksum, cuts the result into
 * 11-bit numbers and joins the words found at those numbers. createSeedPhrase runs the steps in
 * that order because wordIndexes accepts only a buffer that already carries the checksum byte. A
 * wrong byte count or a missing word ends in an exception, not in a shorter phrase.
 */
#include "velmora/component/seed/SeedPhraseGenerator.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "velmora/exception/NotFoundException.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

// Wipes the entropy buffer however the generation ends.
struct Wiped {
    Bytes& bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

SeedPhraseGenerator::SeedPhraseGenerator(const SeedWordLookup& seedWords, const EntropySource& entropy)
    : seedWords_(seedWords), entropy_(entropy) {}

std::vector<int32_t> SeedPhraseGenerator::wordIndexes(ByteSpan buffer, const PhraseLength& length) {
    // For 128 entropy bits the buffer must hold 16 + 1 = 17 bytes; twelve words then use 132 of
    // its 136 bits and leave the low four checksum bits unread.
    if (buffer.size() != static_cast<std::size_t>(length.entropyLength()) / 8 + 1) {
        throw std::invalid_argument("entropy buffer of the wrong size");
    }
    // Every index lies wholly inside the buffer, so no byte past it is ever read.
    if (static_cast<std::size_t>(length.value()) * 11 > buffer.size() * 8) {
        throw std::logic_error("phrase length does not fit its entropy");
    }
    std::vector<int32_t> indexes;
    indexes.reserve(static_cast<std::size_t>(length.value()));
    for (int32_t k = 0; k < length.value(); ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * 11;
        const std::size_t p = offset / 8;
        // Shift that brings the index down to bit 0 of the 24-bit window starting at byte p (24 -
        // 11 - offset % 8). For k = 2 the offset is 22, so p = 2 and s = 7, and bytes 2 to 4 are
        // read.
        const std::size_t s = 13 - offset % 8;
        // The index ends inside byte p+1 when s >= 8, and byte p+2 is then not read.
        const uint32_t third = s < 8 ? buffer[p + 2] : 0u;
        const uint32_t value =
            (static_cast<uint32_t>(buffer[p]) << 16) | (static_cast<uint32_t>(buffer[p + 1]) << 8) | third;
        indexes.push_back(static_cast<int32_t>((value >> s) & 2047u));
    }
    return indexes;
}

std::string SeedPhraseGenerator::createSeedPhrase(const PhraseLength& length) const {
    const std::size_t entropyBytes = static_cast<std::size_t>(length.entropyLength()) / 8;
    Bytes buffer = entropy_.draw(entropyBytes);
    const Wiped wipeBuffer{buffer};
    if (buffer.size() != entropyBytes) throw std::runtime_error("the random source returned the wrong number of bytes");

    Bytes digest = HashUtils::sha256(buffer);
    buffer.push_back(digest[0]);
    OPENSSL_cleanse(digest.data(), digest.size());

    std::vector<int32_t> indexes = wordIndexes(buffer, length);
    std::string phrase;
    phrase.reserve(static_cast<std::size_t>(length.value()) * 9);
    for (int32_t index : indexes) {
        std::optional<std::string> word = seedWords_.findValueByIndex(index);
        if (!word) throw NotFoundException("Seed word not found");
        if (!phrase.empty()) phrase += ' ';
        phrase += *word;
        OPENSSL_cleanse(word->data(), word->size());
    }
    OPENSSL_cleanse(indexes.data(), indexes.size() * sizeof(int32_t));
    return phrase;
}

}  // namespace velmora
