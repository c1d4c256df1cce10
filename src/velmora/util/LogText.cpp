/*
 * Escapes text into a bounded string for one log line. sanitize walks the input from the front:
 * ASCII goes through a switch, a higher byte through decodeUtf8, and a decoded character is either
 * copied or written as an escape. Each step yields one whole piece, appended only if it still
 * fits.
 */
#include "velmora/util/LogText.h"

#include <cstdint>
#include <optional>

namespace velmora {

namespace {

constexpr char HEX[] = "0123456789abcdef";

std::string byteEscape(std::uint8_t byte) { return {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xF]}; }

std::string codePointEscape(char32_t cp) {
    std::string out = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(cp >> shift) & 0xF]);
    return out;
}

// Length of the well-formed UTF-8 sequence at `at` and its code point, or none.
std::optional<std::pair<std::size_t, char32_t>> decodeUtf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could only begin overlong forms, so the two-byte range starts at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Tested before the loop reads ahead, so a sequence cut off by the end of the text is
    // rejected, not read past.
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: 0xC3 0xA9 starts at 3 and becomes 3 * 64 + 41 =
        // 233, U+00E9.
        cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    return std::pair{length, cp};
}

bool isHiddenFormatting(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string LogText::sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size() < MAX_BYTES ? text.size() : MAX_BYTES + 3);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        std::string piece;
        std::size_t consumed = 1;
        if (byte < 0x80) {
            switch (byte) {
                case '\\':
                    // Doubled so that a backslash in the input stays distinct from the escapes
                    // written here.
                    piece = "\\\\";
                    break;
                case '\t':
                    piece = "\\t";
                    break;
                case '\r':
                    piece = "\\r";
                    break;
                case '\n':
                    piece = "\\n";
                    break;
                default:
                    piece = byte < 0x20 || byte == 0x7F ? byteEscape(byte) : std::string(1, static_cast<char>(byte));
            }
        } else if (const auto decoded = decodeUtf8(text, at)) {
            consumed = decoded->first;
            piece = isHiddenFormatting(decoded->second) ? codePointEscape(decoded->second)
                                                        : std::string(text.substr(at, consumed));
        } else {
            // Only this one byte is consumed, so a valid character right after it is still
            // decoded.
            piece = byteEscape(byte);
        }
        if (out.size() + piece.size() > MAX_BYTES) {
            out += "...";
            return out;
        }
        out += piece;
        at += consumed;
    }
    return out;
}

}  // namespace velmora
