/*
 * Converts between bytes and Base64 text, working in units of three bytes and four characters.
 * Encoding indexes the alphabet with six-bit groups, and decoding uses a reverse table built from
 * that same alphabet at compile time. Decoding gathers bits until a unit is full, then settles a
 * shorter final unit after the loop.
 */
#include "velmora/util/Base64.h"

#include <array>
#include <stdexcept>

namespace velmora {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t INVALID = -1;
// Distinct from INVALID so that decode can tell the fill from a foreign character; both are
// negative and cannot clash with the digit values 0 to 63.
constexpr std::int8_t PAD = -2;

constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = INVALID;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    table[static_cast<unsigned char>('=')] = PAD;
    return table;
}

constexpr std::array<std::int8_t, 256> TABLE = makeTable();

}  // namespace

std::string Base64::encode(ByteSpan data) {
    std::string text;
    // Rounds up to whole units: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        text.push_back(ALPHABET[(v >> 18) & 0x3f]);
        text.push_back(ALPHABET[(v >> 12) & 0x3f]);
        text.push_back(ALPHABET[(v >> 6) & 0x3f]);
        text.push_back(ALPHABET[v & 0x3f]);
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        text.push_back(ALPHABET[(v >> 18) & 0x3f]);
        text.push_back(ALPHABET[(v >> 12) & 0x3f]);
        text.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        text.push_back(ALPHABET[(v >> 18) & 0x3f]);
        text.push_back(ALPHABET[(v >> 12) & 0x3f]);
        text.push_back(ALPHABET[(v >> 6) & 0x3f]);
        text.push_back('=');
    }
    return text;
}

// The final unit may be complete, or hold 2 or 3 characters with or without its "=" fill; nothing may follow
// the fill. Unused low bits of the last character are not checked.
Bytes Base64::decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;  // characters in the current unit
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::int8_t value = TABLE[static_cast<unsigned char>(text[pos])];
        if (value == INVALID) throw std::invalid_argument("Illegal base64 character");
        if (value == PAD) {
            // A unit needs two characters to yield a byte, so fill at the start of a unit or after
            // one character is refused.
            if (count < 2) throw std::invalid_argument("Illegal base64 padding");
            ++pos;
            if (count == 2) {
                if (pos >= text.size() || text[pos] != '=') throw std::invalid_argument("Illegal base64 padding");
                ++pos;
            }
            if (pos < text.size()) throw std::invalid_argument("Illegal base64 character after padding");
            // count keeps its value of 2 or 3, so the code after the loop emits the bytes of the
            // padded unit just as for an unpadded one.
            break;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        ++pos;
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One character carries only 6 bits, too few for a byte.
    if (count == 1) throw std::invalid_argument("Illegal base64 ending");
    if (count == 2) {
        // Two characters hold 12 bits, of which the low 4 are dropped: "TQ" gives 19 * 64 + 16 =
        // 1232, and 1232 >> 4 is 77, the letter M.
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        // Three characters hold 18 bits: two bytes and 2 dropped low bits.
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

}  // namespace velmora
