#include "velmora/model/dto/ECDSASignature.h"

#include <iterator>
#include <stdexcept>
#include <utility>

namespace velmora {

namespace {

constexpr std::uint8_t TAG_SEQUENCE = 0x30;
constexpr std::uint8_t TAG_INTEGER = 0x02;

// Reads one tag-length header at pos; on success pos points at the content and length is its size, which fits
// inside the input. Long-form lengths of up to four bytes are read; the indefinite form is refused.
bool readHeader(ByteSpan in, std::size_t& pos, std::uint8_t expectedTag, std::size_t& length) {
    if (pos + 2 > in.size() || in[pos] != expectedTag) return false;
    ++pos;
    const std::uint8_t first = in[pos++];
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t lengthBytes = first & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || pos + lengthBytes > in.size()) return false;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | in[pos++];
    }
    return length <= in.size() - pos;
}

// One INTEGER in minimal two's-complement form; its content is returned as an unsigned magnitude.
bool readInteger(ByteSpan in, std::size_t& pos, ByteSpan& content) {
    std::size_t length = 0;
    if (!readHeader(in, pos, TAG_INTEGER, length) || length == 0) return false;
    content = in.subspan(pos, length);
    if (length > 1) {
        const bool redundantZero = content[0] == 0x00 && (content[1] & 0x80) == 0;
        const bool redundantOnes = content[0] == 0xff && (content[1] & 0x80) != 0;
        if (redundantZero || redundantOnes) return false;
    }
    pos += length;
    return true;
}

BigInt magnitude(ByteSpan bytes) {
    BigInt value;
    boost::multiprecision::import_bits(value, bytes.begin(), bytes.end(), 8);
    return value;
}

void appendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Bytes integerContent(const BigInt& value) {
    if (value < 0) throw std::invalid_argument("signature values are unsigned");
    Bytes content;
    boost::multiprecision::export_bits(value, std::back_inserter(content), 8);
    if (content.empty()) content.push_back(0);
    if (content[0] & 0x80) content.insert(content.begin(), 0);
    return content;
}

}  // namespace

ECDSASignature::ECDSASignature(BigInt r, BigInt s) : r(std::move(r)), s(std::move(s)) {}

std::optional<ECDSASignature> ECDSASignature::decodeFromDER(ByteSpan der) {
    std::size_t pos = 0;
    std::size_t sequenceLength = 0;
    if (!readHeader(der, pos, TAG_SEQUENCE, sequenceLength)) return std::nullopt;
    // Only the sequence's content is read; anything after it is ignored.
    const ByteSpan content = der.subspan(pos, sequenceLength);
    std::size_t inner = 0;
    ByteSpan rBytes;
    ByteSpan sBytes;
    if (!readInteger(content, inner, rBytes) || !readInteger(content, inner, sBytes)) return std::nullopt;
    return ECDSASignature(magnitude(rBytes), magnitude(sBytes));
}

Bytes ECDSASignature::encode() const {
    const Bytes rContent = integerContent(r);
    const Bytes sContent = integerContent(s);
    Bytes body;
    body.reserve(rContent.size() + sContent.size() + 12);
    body.push_back(TAG_INTEGER);
    appendLength(body, rContent.size());
    body.insert(body.end(), rContent.begin(), rContent.end());
    body.push_back(TAG_INTEGER);
    appendLength(body, sContent.size());
    body.insert(body.end(), sContent.begin(), sContent.end());
    Bytes out;
    out.reserve(body.size() + 6);
    out.push_back(TAG_SEQUENCE);
    appendLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string ECDSASignature::toString() const { return "ECDSASignature(r=" + r.str() + ", s=" + s.str() + ")"; }

}  // namespace velmora
