/*
 * Serializes a token operation into one flat run of bytes: op and decimals go in at fixed width,
 * and each text goes in behind its own four-byte length, so neighbouring fields cannot run into
 * each other. bytes() hands an empty buffer to appendTo(), which keeps whatever the caller's
 * buffer already holds. The order of the appends is the format, so moving one changes every
 * preimage built from it.
 */
#include "velmora/util/TokenPayload.h"

#include <limits>
#include <stdexcept>

#include "velmora/util/ByteUtils.h"

namespace velmora {

namespace {

// Throws before touching out when the length does not fit an int32, so the cast cannot wrap to a
// negative prefix. The text "abc" becomes 00 00 00 03 61 62 63.
void appendPrefixed(Bytes& out, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Token field too long: " + std::to_string(text.size()) + " bytes");
    }
    ByteUtils::appendInt32BE(out, static_cast<int32_t>(text.size()));
    ByteUtils::appendUtf8(out, text);
}

std::string amountText(const std::optional<BigInt>& v) { return v ? v->str() : std::string(); }

}  // namespace

Bytes TokenPayload::bytes(int8_t op, std::string_view tokenId, std::string_view symbol, std::string_view name,
                          int32_t decimals, const std::optional<BigInt>& cap, const std::optional<BigInt>& amount,
                          const std::optional<std::string>& recipient) {
    Bytes out;
    appendTo(out, op, tokenId, symbol, name, decimals, cap, amount, recipient);
    return out;
}

void TokenPayload::appendTo(Bytes& out, int8_t op, std::string_view tokenId, std::string_view symbol,
                            std::string_view name, int32_t decimals, const std::optional<BigInt>& cap,
                            const std::optional<BigInt>& amount, const std::optional<std::string>& recipient) {
    // An absent cap gives a zero length and no bytes, while a cap of zero gives the text "0", so
    // the two stay distinct. An absent recipient and an empty one give the same bytes.
    const std::string capText = amountText(cap);
    const std::string amountTxt = amountText(amount);
    const std::string_view recipientText = recipient ? std::string_view(*recipient) : std::string_view();
    // 29 is the fixed part: 1 byte of op, 4 of decimals and six length prefixes of 4 bytes.
    out.reserve(out.size() + 29 + tokenId.size() + symbol.size() + name.size() + capText.size() + amountTxt.size() +
                recipientText.size());
    out.push_back(static_cast<uint8_t>(op));
    appendPrefixed(out, tokenId);
    appendPrefixed(out, symbol);
    appendPrefixed(out, name);
    ByteUtils::appendInt32BE(out, decimals);
    appendPrefixed(out, capText);
    appendPrefixed(out, amountTxt);
    appendPrefixed(out, recipientText);
}

}  // namespace velmora
