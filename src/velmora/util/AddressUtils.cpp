/*
 * Turns digests into 0x-prefixed address texts and converts such texts between lowercase,
 * uppercase and checksum case. The parsing functions first strip the prefix through removePrefix,
 * and the validity checks then demand exactly 40 hex digits. toChecksumAddress derives letter case
 * from a Keccak-256 hash of the lowercase body, and both isChecksumValid and spellings build on
 * it. No state is kept between calls.
 */
#include "velmora/util/AddressUtils.h"

#include <algorithm>
#include <array>
#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

constexpr std::string_view PREFIX = "0x";
constexpr std::size_t BODY_LENGTH = 40;
constexpr std::size_t ADDRESS_BYTES = 20;

bool isHexBody(std::string_view body) {
    return body.size() == BODY_LENGTH && std::all_of(body.begin(), body.end(), ByteUtils::isHexDigit);
}

char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string withCase(std::string_view body, char (*convert)(char)) {
    std::string out(PREFIX);
    out.reserve(PREFIX.size() + body.size());
    for (char c : body) out.push_back(convert(c));
    return out;
}

}  // namespace

std::string AddressUtils::bytesToAddress(ByteSpan digest) {
    std::array<std::uint8_t, ADDRESS_BYTES> body{};
    std::copy_n(digest.begin(), std::min(digest.size(), body.size()), body.begin());
    return std::string(PREFIX) + ByteUtils::toHexString(body);
}

std::string_view AddressUtils::removePrefix(std::string_view text) {
    return text.starts_with(PREFIX) ? text.substr(PREFIX.size()) : text;
}

std::string AddressUtils::toChecksumAddress(std::string_view address) {
    std::string lower;
    for (char c : removePrefix(address)) lower.push_back(toLower(c));
    // The hash covers the lowercase body as text, without the prefix, so every case variant of one
    // address gives the same checksum form.
    const Bytes digest = HashUtils::keccak256(asBytes(lower));
    std::string out(PREFIX);
    out.reserve(PREFIX.size() + lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char c = lower[i];
        // Nibble i of the digest; a body longer than the digest's 64 nibbles keeps its case past the end.
        const int nibble = i / 2 < digest.size() ? (i % 2 == 0 ? digest[i / 2] >> 4 : digest[i / 2] & 0x0f) : 0;
        // Only letters change. With a first digest byte of 0x7a, character 0 sees nibble 7 and
        // stays lowercase, while character 1 sees 10 and is raised if it is a letter.
        out.push_back(c >= 'a' && c <= 'f' && nibble >= 8 ? toUpper(c) : c);
    }
    return out;
}

bool AddressUtils::isChecksumValid(std::string_view text) {
    const std::string_view body = removePrefix(text);
    if (!isHexBody(body)) return false;
    const bool anyUpper = std::any_of(body.begin(), body.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    const bool anyLower = std::any_of(body.begin(), body.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    // A body in a single case, or of digits only, carries no checksum and passes on its format
    // alone.
    if (!anyUpper || !anyLower) return true;
    return text == toChecksumAddress(text);
}

std::vector<std::string> AddressUtils::spellings(std::string_view text) {
    const std::string_view body = removePrefix(text);
    if (!isHexBody(body)) return {std::string(text)};
    std::string lower = withCase(body, toLower);
    std::string checksum = toChecksumAddress(lower);
    std::string upper = withCase(body, toUpper);
    std::vector<std::string> out;
    out.reserve(4);
    for (std::string* candidate : {&lower, &checksum, &upper}) {
        // Moving is fine because later searches read only out and the candidates not yet visited.
        // A digits-only body makes all three equal, leaving one entry.
        if (std::find(out.begin(), out.end(), *candidate) == out.end()) out.push_back(std::move(*candidate));
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    return out;
}

}  // namespace velmora
