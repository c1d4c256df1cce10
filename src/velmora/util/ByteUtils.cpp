#include "velmora/util/ByteUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "velmora/util/Decimal.h"

namespace velmora {

namespace {
// The value of every character as a hex digit, -1 for the others.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c) {
        if (c >= '0' && c <= '9') {
            values[c] = static_cast<std::int8_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            values[c] = static_cast<std::int8_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            values[c] = static_cast<std::int8_t>(c - 'A' + 10);
        } else {
            values[c] = -1;
        }
    }
    return values;
}();

int digitOf(char c) noexcept { return kHexValues[static_cast<unsigned char>(c)]; }
}  // namespace

int ByteUtils::hexDigitValue(char c) noexcept { return digitOf(c); }

namespace {
// Both digits of every byte value: a byte costs one load and one store.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0f]};
    return pairs;
}();

void writeHex(ByteSpan bytes, char* out) {
    for (const std::uint8_t b : bytes) {
        std::memcpy(out, kHexPairs[b].data(), 2);
        out += 2;
    }
}
}  // namespace

std::string ByteUtils::toHexString(ByteSpan bytes) { return toHexString(bytes, 0); }

std::string ByteUtils::toHexString(ByteSpan bytes, std::size_t width) {
    // Sized once and filled in place: this runs for every hash text of every record.
    const std::size_t size = std::max(bytes.size(), width);
    std::string out;
    if (size > out.max_size() / 2) throw std::length_error("hex text too long");
    out.assign(size * 2, '0');
    writeHex(bytes, out.data());
    return out;
}

Bytes ByteUtils::fromHexString(std::string_view text) {
    // The form toHexString writes (an even count of digits and nothing else) in one pass: staged catch-up rows are
    // megabytes of it. Anything else takes the lenient reading below.
    if (text.size() % 2 == 0) {
        Bytes out(text.size() / 2);
        bool clean = true;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int high = digitOf(text[2 * i]);
            const int low = digitOf(text[2 * i + 1]);
            if ((high | low) < 0) {
                clean = false;
                break;
            }
            out[i] = static_cast<std::uint8_t>((high << 4) | low);
        }
        if (clean) return out;
    }
    std::size_t digits = 0;
    for (const char c : text) {
        if (digitOf(c) >= 0) ++digits;
    }
    Bytes out((digits + 1) / 2, 0);
    std::size_t p = digits % 2;
    for (const char c : text) {
        const int d = digitOf(c);
        if (d < 0) continue;
        std::uint8_t& b = out[p / 2];
        b = static_cast<std::uint8_t>((b << 4) | d);
        ++p;
    }
    return out;
}

int64_t ByteUtils::toScaledLong(const Decimal& amount) {
    const Decimal scaled = amount.setScale(8, RoundingMode::HALF_UP);
    const std::optional<int64_t> units = scaled.unscaledValue().toInt64();
    if (!units) throw ArithmeticException("Scaled amount out of 64-bit range");
    return *units;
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
