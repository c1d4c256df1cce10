/*
 * Checks the seed word list in three steps: the embedded resource by its digest, lookups in both
 * directions on the shared instance, and the parser on generated lists. The parser cases start
 * from listOf, which builds a well-formed list to which one bad entry can be added. The last test
 * covers PhraseLength, where twelve is accepted and the other counts tried are not.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "velmora/model/dictionary/PhraseLength.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Resources.h"

namespace velmora {
namespace {

TEST(SeedWordListTest, EmbeddedFileIsTheFixedList) {
    const std::string_view file = Resources::get(SeedWordList::RESOURCE);
    // The digest covers the raw bytes, so even a changed line end in the resource fails here,
    // which the word checks below could miss.
    EXPECT_EQ(ByteUtils::toHexString(HashUtils::sha256(asBytes(file))),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    const SeedWordList& list = SeedWordList::instance();
    ASSERT_EQ(list.words().size(), 2048u);
    EXPECT_EQ(list.words().front(), "abandon");
    EXPECT_EQ(list.words().back(), "zoo");
}

TEST(SeedWordListTest, LooksUpFromZeroAndByExactValue) {
    const SeedWordList& list = SeedWordList::instance();
    EXPECT_EQ(list.findValueByIndex(0), "abandon");
    EXPECT_EQ(list.findValueByIndex(3), "about");
    EXPECT_EQ(list.findValueByIndex(2047), "zoo");
    EXPECT_EQ(list.findValueByIndex(2048), std::nullopt);
    EXPECT_EQ(list.findValueByIndex(-1), std::nullopt);
    EXPECT_EQ(list.findIndexByValue("zoo"), 2047);
    EXPECT_EQ(list.findIndexByValue("abandon"), 0);
    // Matching is exact: a capital letter or a trailing space gives no index.
    EXPECT_EQ(list.findIndexByValue("Zoo"), std::nullopt);
    EXPECT_EQ(list.findIndexByValue("zoo "), std::nullopt);
    EXPECT_EQ(list.findIndexByValue(""), std::nullopt);
}

std::string listOf(std::size_t count, const std::string& lineEnd = "\n") {
    // Distinct lowercase words "aaa", "aab", ...
    std::string text;
    // Counts in base 26, so the words stay distinct and sorted up to 26 * 26 * 26 = 17576; i =
    // 2047 gives 3, 0 and 19, the word "dat".
    for (std::size_t i = 0; i < count; ++i) {
        std::string word = "aaa";
        word[0] = static_cast<char>('a' + i / 676);
        word[1] = static_cast<char>('a' + i / 26 % 26);
        word[2] = static_cast<char>('a' + i % 26);
        text += word + lineEnd;
    }
    return text;
}

TEST(SeedWordListTest, ParseAcceptsLineEndsAndRefusesMalformedLists) {
    EXPECT_EQ(SeedWordList::parse(listOf(2048, "\r\n")).words().size(), 2048u);
    std::string noFinalNewline = listOf(2048);
    noFinalNewline.pop_back();
    EXPECT_EQ(SeedWordList::parse(noFinalNewline).words()[2047], SeedWordList::parse(listOf(2048)).words()[2047]);

    EXPECT_THROW(SeedWordList::parse(listOf(2047)), std::runtime_error);
    EXPECT_THROW(SeedWordList::parse(listOf(2049)), std::runtime_error);
    // 2047 good words plus one bad word reach the required count, so the refusal comes from the
    // word itself: here a repeat, below a capital or nine letters.
    EXPECT_THROW(SeedWordList::parse(listOf(2047) + "aaa\n"), std::runtime_error);  // duplicate
    EXPECT_THROW(SeedWordList::parse(listOf(2047) + "Abc\n"), std::runtime_error);
    EXPECT_THROW(SeedWordList::parse(listOf(2047) + "\n"), std::runtime_error);
    EXPECT_THROW(SeedWordList::parse(listOf(2047) + "abcdefghi\n"), std::runtime_error);
}

TEST(PhraseLengthTest, OnlyTwelveWordsExist) {
    EXPECT_EQ(PhraseLength::TWELVE.value(), 12);
    // 128 entropy bits and 4 checksum bits make 132, which is 12 words of 11 bits, and 11 bits
    // index 2048 words.
    EXPECT_EQ(PhraseLength::TWELVE.entropyLength(), 128);
    EXPECT_EQ(PhraseLength::TWELVE.checkSumLength(), 4);
    EXPECT_EQ(PhraseLength::fromValue(12), PhraseLength::TWELVE);
    for (int64_t count : {0, 1, 11, 13, 15, 24, -12}) EXPECT_EQ(PhraseLength::fromValue(count), std::nullopt) << count;
}

}  // namespace
}  // namespace velmora
