/*
 * Classifies and measures UTF-8 text by code point. A shared decoder walks the bytes and turns
 * malformed input into a replacement value instead of failing, so the public methods accept any
 * byte string. The blank tests stop at the first code point that does not fit, while utf16Length
 * reads to the end.
 */
#include "velmora/validation/transaction/TextRules.h"

#include <cstdint>

namespace velmora {

namespace {

// Neither whitespace nor a space separator, so a malformed byte makes a text non-blank; in
// utf16Length it counts as one unit.
constexpr char32_t kInvalid = 0xFFFD;

// Decodes one code point at text[i] and advances i; a malformed sequence yields kInvalid for one byte.
char32_t next(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    struct Lead {
        uint8_t mask;
        uint8_t value;
        std::size_t len;
        char32_t min;  // smallest code point of that length; shorter forms are malformed
    };
    // At most one row matches a byte: 0xC3 & 0xE0 is 0xC0, so two bytes. Continuation bytes and
    // those from 0xF8 up match none.
    static constexpr Lead kLeads[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    const Lead* lead = nullptr;
    for (const auto& l : kLeads) {
        if ((b0 & l.mask) == l.value) lead = &l;
    }
    if (!lead) {
        ++i;
        return kInvalid;
    }
    const std::size_t len = lead->len;
    const char32_t min = lead->min;
    // Keeps the payload bits of the lead byte. For E2 80 83 that is 0x02, and the loop below makes
    // it 0x80 and then 0x2003.
    char32_t cp = b0 & static_cast<uint8_t>(~lead->mask);
    if (i + len > text.size()) {
        ++i;
        return kInvalid;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Advancing by one byte lets the next byte be read afresh: E2 followed by 'a' gives
            // kInvalid and then 'a'.
            ++i;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += len;
    return cp;
}

template <class Pred>
bool allOf(std::string_view text, Pred pred) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!pred(next(text, i))) return false;
    }
    return true;
}

}  // namespace

bool TextRules::isSpaceSeparator(char32_t cp) {
    switch (cp) {
        case 0x0020:
        case 0x00A0:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool TextRules::isWhitespace(char32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
    // The no-break spaces are separators but not whitespace; these three are exactly what
    // isBlankOrSpaceSeparator accepts beyond isBlank.
    if (cp == 0x00A0 || cp == 0x2007 || cp == 0x202F) return false;
    return isSpaceSeparator(cp);
}

// Empty text is blank, since the loop never runs.
bool TextRules::isBlank(std::string_view text) { return allOf(text, isWhitespace); }

bool TextRules::isBlankOrSpaceSeparator(std::string_view text) {
    return allOf(text, [](char32_t cp) { return isWhitespace(cp) || isSpaceSeparator(cp); });
}

// Code points above 0xFFFF need a surrogate pair: U+1F600 is four bytes here and counts as 2.
std::size_t TextRules::utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) units += next(text, i) > 0xFFFF ? 2 : 1;
    return units;
}

}  // namespace velmora
