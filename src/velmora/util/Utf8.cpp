/*
 * Walks the bytes once from left to right, skipping ASCII in blocks of eight and checking each
 * longer sequence as a unit. The lead byte fixes both the number of tail bytes and the range of
 * the second byte. An empty text is valid.
 */
#include "velmora/util/Utf8.h"

#include <cstdint>
#include <cstring>

namespace velmora {

bool Utf8::isValid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time: hashes, addresses and keys are all ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            // memcpy allows p to be unaligned. Byte order does not matter, since the mask tests
            // the top bit of all eight bytes.
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t tail;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            tail = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            tail = 2;
            if (c == 0xE0) {
                // E0 with a second byte below A0 would be overlong; ED with one above 9F would be
                // a surrogate.
                lo = 0xA0;
            } else if (c == 0xED) {
                hi = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            tail = 3;
            if (c == 0xF0) {
                // F0 below 90 would be overlong, and F4 above 8F would exceed U+10FFFF.
                lo = 0x90;
            } else if (c == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return false;
        }
        // Keeps the reads below inside the text: E2 82 at the very end leaves 2 bytes for a tail
        // of 2 and is refused.
        if (static_cast<std::size_t>(end - p) <= tail) {
            return false;
        }
        if (p[1] < lo || p[1] > hi) {
            return false;
        }
        for (std::size_t k = 2; k <= tail; ++k) {
            if (p[k] < 0x80 || p[k] > 0xBF) {
                return false;
            }
        }
        p += tail + 1;
    }
    return true;
}

}  // namespace velmora
