/*
 * Compares LogText::sanitize() with exact expected bytes, first for what it escapes and then for
 * where it cuts long text.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/util/LogText.h"

namespace velmora {
namespace {

// Line breaks, controls, C1 codes and direction overrides become visible escapes, while ordinary
// UTF-8 passes unchanged. Bytes that form no valid character are escaped one by one, so in
// "\xC3(b" the parenthesis survives.
TEST(LogText, EscapesWhatCouldForgeOrHideALogLine) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The explicit length of 6 keeps the leading NUL in the string. The C1 literal is split
    // because a following 'b' would be read as another hex digit.
    const Case cases[] = {
        {"plain text", "peer 127.0.0.1:9199", "peer 127.0.0.1:9199"},
        {"empty", "", ""},
        {"line breaks and tabs", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"backslash, so an escape cannot be faked", "a\\nb", "a\\\\nb"},
        {"other C0 controls and DEL", std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
        {"UTF-8 kept", "r\xC3\xA9seau \xE2\x80\x94 \xF0\x9F\x98\x80", "r\xC3\xA9seau \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"C1 control",
         "a\xC2\x9B"
         "b",
         "a\\u009bb"},
        {"bidirectional override", "x\xE2\x80\xAEy", "x\\u202ey"},
        {"bytes that are not UTF-8", "a\xFF\xC3(b\xE0\x80\x80", "a\\xff\\xc3(b\\xe0\\x80\\x80"},
        {"surrogate half", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"truncated sequence at the end", "ok\xE2\x80", "ok\\xe2\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(LogText::sanitize(c.in), c.out) << c.name;
}

// The limit applies to the escaped output and does not include the "..." mark. With 255 letters a
// newline would need two bytes and reach 257, so it is dropped whole; with 254 it ends exactly at
// 256.
TEST(LogText, CutsAtTheLimitWithoutSplittingAnEscapeOrACharacter) {
    const std::size_t max = LogText::MAX_BYTES;
    EXPECT_EQ(max, 256u);
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"exactly the limit", std::string(max, 'a'), std::string(max, 'a')},
        {"one byte over", std::string(max + 1, 'a'), std::string(max, 'a') + "..."},
        {"far over", std::string(100000, 'a'), std::string(max, 'a') + "..."},
        {"escape that would straddle the limit", std::string(max - 1, 'a') + "\n", std::string(max - 1, 'a') + "..."},
        {"escape that fits exactly", std::string(max - 2, 'a') + "\n", std::string(max - 2, 'a') + "\\n"},
        {"character that would straddle the limit", std::string(max - 1, 'a') + "\xC3\xA9",
         std::string(max - 1, 'a') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(LogText::sanitize(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace velmora
