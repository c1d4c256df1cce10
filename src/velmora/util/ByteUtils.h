#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

class Decimal;

// Hex texts and the fixed-width integers of hash preimages. Stateless.
class ByteUtils {
public:
    ByteUtils() = delete;

    // The value of one hex digit of either case, or -1 for any other character.
    static int hexDigitValue(char c) noexcept;
    // A hex digit of either case.
    static bool isHexDigit(char c) noexcept { return hexDigitValue(c) >= 0; }
    // Two lowercase hex digits per byte, no prefix.
    static std::string toHexString(ByteSpan bytes);
    // The same followed by "00" for each byte short of `width` bytes (none when the bytes are as long or longer).
    static std::string toHexString(ByteSpan bytes, std::size_t width);
    // Lenient: every non-hex character is skipped (a "0x" prefix's 0 still counts as a digit);
    // an odd digit count reads as if a 0 stood in front. Never fails.
    static Bytes fromHexString(std::string_view text);
    // The amount rounded half-up to 8 fractional digits, times 10^8; ArithmeticException when
    // that leaves the int64 range.
    static int64_t toScaledLong(const Decimal& amount);

    static void appendInt64BE(Bytes& out, int64_t value);
    static void appendInt32BE(Bytes& out, int32_t value);
    static void appendBytes(Bytes& out, ByteSpan bytes);
    // The text's bytes unchanged (texts are UTF-8 throughout).
    static void appendUtf8(Bytes& out, std::string_view text);
};

}  // namespace velmora
