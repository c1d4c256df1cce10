/*
 * Checks which seed phrases the validator accepts: exactly twelve list words, separated by single
 * spaces, whose checksum matches. Twelve words of 11 bits make 132 bits, 128 of entropy followed
 * by 4 of checksum. Fixed phrases cover the accepted and refused forms, and generated ones tie the
 * validator to SeedPhraseGenerator, both working on the same shared word list.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora {
namespace {

// The trailing space belongs to the constant, so a last word can be appended directly. Each
// "abandon " takes 8 characters, which the substr calls below rely on.
const std::string kAbandon11 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon ";

class SeedPhraseValidatorTest : public testing::Test {
protected:
    SeedPhraseValidator validator{SeedWordList::instance()};
};

TEST_F(SeedPhraseValidatorTest, KnownPhrasesPassAndTheChecksumIsChecked) {
    EXPECT_TRUE(validator.isValid(kAbandon11 + "about"));
    // All words are known here; only the checksum is wrong. "ability" has index 1 and "abandon" 0,
    // where 3 is needed.
    EXPECT_FALSE(validator.isValid(kAbandon11 + "ability"));
    EXPECT_FALSE(validator.isValid(kAbandon11 + "abandon"));
    EXPECT_TRUE(validator.isValid("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"));
    EXPECT_TRUE(validator.isValid("legal winner thank year wave sausage worth useful legal winner thank yellow"));
    EXPECT_TRUE(validator.isValid("letter advice cage absurd amount doctor acoustic avoid letter advice cage above"));
    EXPECT_FALSE(validator.isValid("letter advice cage absurd amount doctor acoustic avoid letter advice cage about"));
}

TEST_F(SeedPhraseValidatorTest, OnlyTheTopFourBitsOfTheLastWordAreChecksum) {
    // Last words with indexes 0 to 15 keep all sixteen entropy bytes zero and differ only in the four checksum
    // bits, which must be 3 (the top nibble of SHA-256 of sixteen zero bytes, 0x37).
    for (int32_t index = 0; index < 16; ++index) {
        // The last word carries 7 entropy bits and then the 4 checksum bits, so index 3 is 0000000
        // 0011.
        const std::string phrase = kAbandon11 + *SeedWordList::instance().findValueByIndex(index);
        EXPECT_EQ(validator.isValid(phrase), index == 3) << phrase;
    }
}

TEST_F(SeedPhraseValidatorTest, EverySpaceSplitsAndEmptyWordsCount) {
    const std::string valid = kAbandon11 + "about";
    EXPECT_FALSE(validator.isValid(valid + " "));
    EXPECT_FALSE(validator.isValid(" " + valid));
    EXPECT_FALSE(validator.isValid("abandon  " + valid.substr(8)));  // doubled space: 13 fields
    EXPECT_FALSE(validator.isValid(kAbandon11 + " about"));
    // A tab does not separate words, so the twelfth field is "\tabout", which is not in the list.
    EXPECT_FALSE(validator.isValid(kAbandon11 + "\tabout"));
    EXPECT_FALSE(validator.isValid(""));
    EXPECT_FALSE(validator.isValid(" "));
    EXPECT_FALSE(validator.isValid(std::string(11, ' ')));  // 12 empty words
}

TEST_F(SeedPhraseValidatorTest, WrongCountsAndUnknownWordsFail) {
    const std::string valid = kAbandon11 + "about";
    EXPECT_FALSE(validator.isValid(valid + " " + valid));  // 24 valid words
    // Dropping the first 8 characters leaves eleven words.
    EXPECT_FALSE(validator.isValid(kAbandon11.substr(8) + "about"));
    EXPECT_FALSE(validator.isValid("Abandon" + valid.substr(7)));
    EXPECT_FALSE(validator.isValid(kAbandon11 + "ABOUT"));
    // Words must match in full; a unique prefix is not enough.
    EXPECT_FALSE(validator.isValid(kAbandon11 + "abou"));
    // The explicit length 8 keeps the NUL byte in the string. A lookup that stopped at the NUL
    // would wrongly find "abandon".
    EXPECT_FALSE(validator.isValid(std::string("abandon\0", 8) + valid.substr(7)));
}

TEST_F(SeedPhraseValidatorTest, EveryGeneratedPhraseIsValidAndOneSwappedWordIsUsuallyCaught) {
    const SeedPhraseGenerator generator(SeedWordList::instance());
    int caught = 0;
    for (int i = 0; i < 64; ++i) {
        const std::string phrase = generator.createSeedPhrase(PhraseLength::TWELVE);
        ASSERT_TRUE(validator.isValid(phrase));
        // Replace the first word by its neighbour in the list: the entropy changes, the checksum mostly breaks.
        const std::size_t space = phrase.find(' ');
        const int32_t first = *SeedWordList::instance().findIndexByValue(phrase.substr(0, space));
        // The modulo wraps the last word, index 2047, round to index 0.
        const std::string swapped =
            *SeedWordList::instance().findValueByIndex((first + 1) % 2048) + phrase.substr(space);
        if (!validator.isValid(swapped)) ++caught;
    }
    // About 60 of 64 are expected; the lower bound leaves room for chance, as a changed phrase
    // still passes about once in 16.
    EXPECT_GT(caught, 40);  // 15/16 expected
}

}  // namespace
}  // namespace velmora
