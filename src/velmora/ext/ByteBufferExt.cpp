/*
 * Encodes strings, decimals, big integers and string lists on a ByteBuffer. Text is stored behind
 * a four-byte length, and numbers travel as text through the same string functions. Every length
 * or count read here passes readBoundedLength before it is used, and text that is read goes
 * through decodeUtf8, so it comes out well-formed whatever the bytes were. Reads consume the
 * buffer, so fields must be read in the order they were written, and a value that is refused has
 * already moved the read position.
 */
#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

namespace {

// Three bytes stand in for one ill-formed part, so decoded text can be longer than its input.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at p[0], or 0 with `consumed` set to the length of the
// maximal ill-formed subpart (at least 1).
std::size_t sequenceLength(const uint8_t* p, std::size_t avail, std::size_t& consumed) {
    const uint8_t b = p[0];
    std::size_t len;
    // These bounds apply to the second byte only; later bytes use the full 0x80 to 0xBF. Some lead
    // bytes narrow them: 0xE0 and 0xF0 to shut out overlong forms, 0xED to shut out surrogates,
    // and 0xF4 to stay within U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b == 0xE0) {
        len = 3;
        lo = 0xA0;
    } else if (b == 0xED) {
        len = 3;
        hi = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
        len = 3;
    } else if (b == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
        len = 4;
    } else if (b == 0xF4) {
        len = 4;
        hi = 0x8F;
    } else {
        // Covers continuation bytes without a lead, 0xC0 and 0xC1, which could only start overlong
        // forms, and 0xF5 upwards.
        consumed = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < len; ++i) {
        if (i >= avail) break;
        const uint8_t c = p[i];
        const uint8_t l = i == 1 ? lo : 0x80;
        const uint8_t h = i == 1 ? hi : 0xBF;
        if (c < l || c > h) break;
    }
    if (i == len) return len;
    // For E2 82 41 the loop stops at the third byte with i at 2, so the first two bytes form one
    // bad part and the 41 is read afresh as "A".
    consumed = i;
    return 0;
}

}  // namespace

// The limit is inclusive. The value is checked while still signed, because a negative length cast
// to size_t would become huge.
int32_t ByteBufferExt::readBoundedLength(ByteBuffer& buf, int32_t max, std::string_view what) {
    const int32_t value = buf.readInt32();
    if (value < 0 || value > max) {
        std::string message = "Illegal ";
        message.append(what);
        message += " length on wire: " + std::to_string(value) + " (max " + std::to_string(max) + ")";
        throw DecodingException(message);
    }
    return value;
}

int32_t ByteBufferExt::readBoundedCollectionSize(ByteBuffer& buf, std::string_view what) {
    return readBoundedLength(buf, kMaxCollectionSize, what);
}

std::string ByteBufferExt::readString(ByteBuffer& buf) {
    const int32_t length = readBoundedLength(buf, kMaxStringLength, "string");
    if (length == 0) return {};
    return decodeUtf8(buf.readSpan(static_cast<std::size_t>(length)));
}

// Absent and empty share one encoding, so an empty string that was written comes back as nullopt.
std::optional<std::string> ByteBufferExt::readNullableString(ByteBuffer& buf) {
    std::string s = readString(buf);
    if (s.empty()) return std::nullopt;
    return s;
}

void ByteBufferExt::writeString(ByteBuffer& buf, std::string_view s) {
    // The length field is a signed 32-bit integer; a larger size would be cut or turn negative in
    // the cast below.
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Text too long to encode: " + std::to_string(s.size()) + " bytes");
    }
    buf.writeInt32(static_cast<int32_t>(s.size()));
    buf.writeBytes(s);
}

void ByteBufferExt::writeNullableString(ByteBuffer& buf, const std::optional<std::string>& s) {
    writeString(buf, s ? std::string_view(*s) : std::string_view());
}

std::string ByteBufferExt::decodeUtf8(ByteSpan bytes) {
    const uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Fast path: most texts are ASCII or well-formed.
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        const std::size_t len = sequenceLength(p + i, n - i, consumed);
        if (len == 0) break;
        i += len;
    }
    // Here i is the first ill-formed position, or n if there is none. The good prefix is copied in
    // one piece and only the rest is rebuilt part by part.
    std::string out(reinterpret_cast<const char*>(p), i);
    if (i == n) return out;
    out.reserve(n + 16);
    while (i < n) {
        std::size_t consumed = 0;
        const std::size_t len = sequenceLength(p + i, n - i, consumed);
        if (len == 0) {
            out += kReplacement;
            // consumed is at least 1 whenever the length is 0, so the loop always advances.
            i += consumed;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        }
    }
    return out;
}

void ByteBufferExt::writeDecimal(ByteBuffer& buf, const Decimal& value) {
    ByteBufferExt::writeString(buf, value.toPlainString());
}

// Bad content surfaces as DecodingException, including the parser's own NumberFormatException,
// while a buffer that ends too early still throws BufferUnderflowException. The text length is
// checked before parsing to bound the parser's work.
Decimal ByteBufferExt::readDecimal(ByteBuffer& buf) {
    const std::string text = ByteBufferExt::readString(buf);
    if (text.size() > kMaxDecimalTextLength) {
        throw DecodingException("Illegal decimal text on wire: " + std::to_string(text.size()) + " characters (max " +
                                std::to_string(kMaxDecimalTextLength) + ")");
    }
    Decimal value;
    try {
        value = Decimal::parse(text);
    } catch (const NumberFormatException& e) {
        throw DecodingException(std::string("Illegal decimal text on wire: ") + e.what());
    }
    // The scale can be negative, so it is limited on both sides; a scale equal to either limit
    // passes.
    if (value.scale() < -kMaxDecimalScale || value.scale() > kMaxDecimalScale) {
        throw DecodingException("Illegal decimal scale on wire: " + std::to_string(value.scale()) + " (max " +
                                std::to_string(kMaxDecimalScale) + ")");
    }
    return value;
}

void ByteBufferExt::writeInteger(ByteBuffer& buf, const BigInt& value) { ByteBufferExt::writeString(buf, value.str()); }

// Accepts one optional sign and leading zeros, so "+007" and "7" give the same value and writing
// it again need not reproduce the text. Leading zeros count towards kMaxIntegerDigits, the sign
// does not.
BigInt ByteBufferExt::parseInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    const std::size_t digits = text.size() - i;
    if (digits == 0) throw DecodingException("Illegal integer text on wire: no digits");
    if (digits > kMaxIntegerDigits) {
        throw DecodingException("Illegal integer text on wire: " + std::to_string(digits) + " digits (max " +
                                std::to_string(kMaxIntegerDigits) + ")");
    }
    // Accumulated in chunks of up to 18 digits, which fit an unsigned 64-bit value.
    BigInt value = 0;
    while (i < text.size()) {
        uint64_t chunk = 0;
        uint64_t scale = 1;
        for (int n = 0; n < 18 && i < text.size(); ++n, ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') throw DecodingException("Illegal integer text on wire: not a decimal digit");
            chunk = chunk * 10 + static_cast<uint64_t>(c - '0');
            scale *= 10;
        }
        // The last chunk may be shorter, so each is shifted by its own scale. For
        // 12345678901234567890 the first 18 digits give 123456789012345678; the chunk 90 has scale
        // 100, and the sum restores all 20 digits.
        value = value * scale + chunk;
    }
    return negative ? BigInt(-value) : value;
}

BigInt ByteBufferExt::readInteger(ByteBuffer& buf) { return parseInteger(ByteBufferExt::readString(buf)); }

// An absent value is written as an empty string, which stays distinct from zero because zero has a
// digit.
void ByteBufferExt::writeNullableInteger(ByteBuffer& buf, const std::optional<BigInt>& value) {
    if (value) {
        writeInteger(buf, *value);
    } else {
        ByteBufferExt::writeString(buf, "");
    }
}

std::optional<BigInt> ByteBufferExt::readNullableInteger(ByteBuffer& buf) {
    const std::string text = ByteBufferExt::readString(buf);
    // parseInteger refuses text without digits, so the absent form must be caught before it.
    if (text.empty()) return std::nullopt;
    return parseInteger(text);
}

std::vector<std::string> ByteBufferExt::readStringList(ByteBuffer& buf) {
    const int32_t count = ByteBufferExt::readBoundedLength(buf, ByteBufferExt::kMaxCollectionSize, "string list");
    std::vector<std::string> out;
    // Nothing is reserved from the count: each string needs at least its four length bytes, so a
    // large count with little data behind it ends in an underflow before the list grows far.
    for (int32_t i = 0; i < count; ++i) out.push_back(ByteBufferExt::readString(buf));
    return out;
}

// The count goes first because readStringList needs it to know how many strings follow.
void ByteBufferExt::writeStringList(ByteBuffer& buf, const std::vector<std::string>& list) {
    buf.writeInt32(checkedCount(list.size()));
    for (const std::string& s : list) ByteBufferExt::writeString(buf, s);
}

}  // namespace velmora
