/*
 * Checks how random bytes become a twelve-word phrase. The generator draws 16 bytes, appends a
 * checksum byte and cuts the first 132 bits into twelve 11-bit word indexes, which a word list
 * turns into text. Replaceable entropy sources and word lists make the result predictable or force
 * a failure; the last tests use the default source and the failure paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora {
namespace {

// Returns its stored bytes whatever count is asked for, which lets a test hand out too few. The
// counters are mutable because `draw` is const.
class FixedEntropy : public EntropySource {
public:
    explicit FixedEntropy(Bytes bytes) : bytes_(std::move(bytes)) {}
    Bytes draw(std::size_t count) const override {
        ++draws;
        lastCount = count;
        return bytes_;
    }
    mutable int draws = 0;
    mutable std::size_t lastCount = 0;

private:
    Bytes bytes_;
};

// Stands for a random source that cannot deliver; its exception has to reach the caller.
class FailingEntropy : public EntropySource {
public:
    Bytes draw(std::size_t) const override { throw std::runtime_error("no entropy"); }
};

// A word list that has lost every word from `missingFrom` on.
class TruncatedWords : public SeedWordLookup {
public:
    explicit TruncatedWords(int32_t missingFrom) : missingFrom_(missingFrom) {}
    std::optional<std::string> findValueByIndex(int32_t index) const override {
        // With `missingFrom` 2047 only "zoo" is gone; with 0 the list has no words at all.
        if (index >= missingFrom_) return std::nullopt;
        return SeedWordList::instance().findValueByIndex(index);
    }
    // The reverse lookup still knows the full list; only the index-to-word direction loses
    // entries.
    std::optional<int32_t> findIndexByValue(std::string_view value) const override {
        return SeedWordList::instance().findIndexByValue(value);
    }

private:
    int32_t missingFrom_;
};

// One byte value, repeated sixteen times as entropy, and the phrase it must give.
struct PhraseVector {
    uint8_t fill;
    const char* phrase;
};

class SeedPhraseVectorTest : public testing::TestWithParam<PhraseVector> {};

TEST_P(SeedPhraseVectorTest, SixteenRepeatedBytesGiveTheKnownPhrase) {
    const FixedEntropy entropy(Bytes(16, GetParam().fill));
    const SeedPhraseGenerator generator(SeedWordList::instance(), entropy);
    EXPECT_EQ(generator.createSeedPhrase(PhraseLength::TWELVE), GetParam().phrase);
    // One draw of exactly 16 bytes per phrase: no second draw and no spare bytes.
    EXPECT_EQ(entropy.draws, 1);
    EXPECT_EQ(entropy.lastCount, 16u);
}

INSTANTIATE_TEST_SUITE_P(
    Phrases, SeedPhraseVectorTest,
    testing::Values(
        PhraseVector{0x00,
                     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
        PhraseVector{0xFF, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
        PhraseVector{0x7F, "legal winner thank year wave sausage worth useful legal winner thank yellow"},
        PhraseVector{0x80, "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"}));

TEST(SeedPhraseGeneratorTest, OnlyTheUpperNibbleOfTheChecksumByteReachesThePhrase) {
    // Sixteen entropy bytes and the checksum byte. The last index takes 7 entropy bits and the
    // upper 4 checksum bits: zeros and 0x37 give 0000000 0011, so 3.
    Bytes buffer(17, 0x00);
    buffer[16] = 0x37;
    const std::vector<int32_t> reference = SeedPhraseGenerator::wordIndexes(buffer, PhraseLength::TWELVE);
    EXPECT_EQ(reference.back(), 3);  // "about"
    for (uint8_t low = 0; low < 16; ++low) {
        // Runs through all sixteen lower nibbles under the same upper nibble; none may change an
        // index.
        buffer[16] = static_cast<uint8_t>(0x30 | low);
        EXPECT_EQ(SeedPhraseGenerator::wordIndexes(buffer, PhraseLength::TWELVE), reference) << int(low);
    }
    // A step in the upper nibble, from 3 to 4, moves the last index by one.
    buffer[16] = 0x47;
    EXPECT_EQ(SeedPhraseGenerator::wordIndexes(buffer, PhraseLength::TWELVE).back(), 4);
    // The buffer must already include the checksum byte; the 16 entropy bytes alone are refused.
    EXPECT_THROW(SeedPhraseGenerator::wordIndexes(Bytes(16, 0), PhraseLength::TWELVE), std::invalid_argument);
}

TEST(SeedPhraseGeneratorTest, SecurePhrasesAreWellFormedValidAndFresh) {
    // Without an entropy argument the generator uses its default source, so these phrases differ
    // from run to run.
    const SeedPhraseGenerator generator(SeedWordList::instance());
    const SeedPhraseValidator validator(SeedWordList::instance());
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string phrase = generator.createSeedPhrase(PhraseLength::TWELVE);
        EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
        EXPECT_NE(phrase.front(), ' ');
        EXPECT_NE(phrase.back(), ' ');
        EXPECT_EQ(phrase.find("  "), std::string::npos);
        EXPECT_TRUE(validator.isValid(phrase));
        seen.insert(phrase);
    }
    // Two equal phrases among twenty draws of 128 random bits are practically impossible, so a
    // repeat points to a broken source.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(SeedPhraseGeneratorTest, FailuresOfTheWordListAndTheRandomSourcePropagate) {
    const TruncatedWords noZoo(2047);
    // All bits set makes the first eleven indexes 2047, the one word the list lacks.
    const FixedEntropy ones(Bytes(16, 0xFF));
    EXPECT_THROW(SeedPhraseGenerator(noZoo, ones).createSeedPhrase(PhraseLength::TWELVE), NotFoundException);
    const TruncatedWords empty(0);
    // No entropy needs fixing here, since every index is missing.
    EXPECT_THROW(SeedPhraseGenerator(empty).createSeedPhrase(PhraseLength::TWELVE), NotFoundException);

    const FailingEntropy failing;
    EXPECT_THROW(SeedPhraseGenerator(SeedWordList::instance(), failing).createSeedPhrase(PhraseLength::TWELVE),
                 std::runtime_error);
    // One byte fewer than asked for must fail and not be padded into a weaker phrase.
    const FixedEntropy shortDraw(Bytes(15, 0x00));
    EXPECT_THROW(SeedPhraseGenerator(SeedWordList::instance(), shortDraw).createSeedPhrase(PhraseLength::TWELVE),
                 std::runtime_error);
}

}  // namespace
}  // namespace velmora
