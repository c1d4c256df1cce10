#include "velmora/util/ByteUtils.h"

#include <limits>

#include "velmora/util/Decimal.h"

namespace velmora {

int ByteUtils::hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ByteUtils::toHexString(ByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Sized once and filled by index: this runs for every hash text of every record.
    std::string out(bytes.size() * 2, '\0');
    char* p = out.data();
    for (const std::uint8_t b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0x0f];
    }
    return out;
}

Bytes ByteUtils::fromHexString(std::string_view text) {
    std::size_t digits = 0;
    for (const char c : text) {
        if (hexDigitValue(c) >= 0) ++digits;
    }
    Bytes out((digits + 1) / 2, 0);
    std::size_t p = digits % 2;
    for (const char c : text) {
        const int d = hexDigitValue(c);
        if (d < 0) continue;
        std::uint8_t& b = out[p / 2];
        b = static_cast<std::uint8_t>((b << 4) | d);
        ++p;
    }
    return out;
}

int64_t ByteUtils::toScaledLong(const Decimal& amount) {
    const Decimal scaled = amount.setScale(8, RoundingMode::HALF_UP);
    const BigInt& units = scaled.unscaledValue();
    if (units > std::numeric_limits<int64_t>::max() || units < std::numeric_limits<int64_t>::min()) {
        throw ArithmeticException("Scaled amount out of 64-bit range");
    }
    return static_cast<int64_t>(units);
}

void ByteUtils::appendInt64BE(Bytes& out, int64_t value) {
    const auto u = static_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(u >> shift));
    }
}

void ByteUtils::appendInt32BE(Bytes& out, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(u >> shift));
    }
}

void ByteUtils::appendBytes(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void ByteUtils::appendUtf8(Bytes& out, std::string_view text) { appendBytes(out, asBytes(text)); }

}  // namespace velmora
