#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// Text measures the rules use on UTF-8 text. A malformed UTF-8 sequence counts as one non-space character
// per byte.
class TextRules {
public:
    TextRules() = delete;

    // Empty or only white space: tab to carriage return, the four information separators, and the space,
    // line and paragraph separators except the no-break spaces U+00A0, U+2007 and U+202F.
    static bool isBlank(std::string_view text);
    // Empty or only white space or Unicode space, line and paragraph separators: here the no-break spaces
    // count as blank too.
    static bool isBlankOrSpaceSeparator(std::string_view text);
    // Length in UTF-16 code units (a character beyond U+FFFF counts two).
    static std::size_t utf16Length(std::string_view text);

    static bool isWhitespace(char32_t cp);
    static bool isSpaceSeparator(char32_t cp);  // Unicode classes Zs, Zl and Zp
};

}  // namespace velmora
