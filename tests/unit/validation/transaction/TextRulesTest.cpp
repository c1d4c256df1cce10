/*
 * Pins how TextRules classifies blank text and counts UTF-16 units, malformed UTF-8 included,
 * using literal tables and no fixture.
 */
#include <gtest/gtest.h>

#include "velmora/validation/transaction/TextRules.h"

namespace velmora {
namespace {

TEST(TextRulesTest, TheTwoBlankClassesDifferOnNoBreakSpaces) {
    struct Case {
        const char* text;
        bool blank;
        // Departs from blank in just the three no-break rows, U+00A0, U+2007 and U+202F, so mixing
        // up the two predicates fails there.
        bool blankOrSpaceSeparator;
    } cases[] = {
        {"", true, true},         {" \t\r\n\x0b\x0c", true, true},
        {"\x1c\x1f", true, true}, {"\u2003\u3000\u2028\u2029\u1680", true, true},
        {"\u00a0", false, true},  {"\u2007", false, true},
        {"\u202f", false, true},  {" a ", false, false},
        {"\u200b", false, false},  // zero-width space is no space character
        {"\xff", false, false},    // malformed UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextRules::isBlank(c.text), c.blank);
        EXPECT_EQ(TextRules::isBlankOrSpaceSeparator(c.text), c.blankOrSpaceSeparator);
    }
}

TEST(TextRulesTest, Utf16Length) {
    EXPECT_EQ(TextRules::utf16Length(""), 0u);
    EXPECT_EQ(TextRules::utf16Length("abc"), 3u);
    EXPECT_EQ(TextRules::utf16Length("\u00e9\u20ac"), 2u);
    // U+1F600 lies above U+FFFF, so it takes a surrogate pair and counts 2 although it is one code
    // point.
    EXPECT_EQ(TextRules::utf16Length("\U0001F600"), 2u);
    EXPECT_EQ(TextRules::utf16Length("\xe2\x82"), 2u);  // truncated sequence: one unit per byte
}

}  // namespace
}  // namespace velmora
