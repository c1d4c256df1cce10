/*
 * Splits a raw query string into decoded name and value pairs and answers lookups by scanning them
 * in order. The text is cut at its separators first and each piece decoded afterwards, so an
 * escaped "&" or "=" stays inside its name or value. Lookups compare decoded names byte for byte,
 * letter case included. The boolean reader goes through the same first-value lookup, so a repeated
 * flag counts by its first occurrence.
 */
#include "velmora/api/rest/QueryParams.h"

#include "velmora/api/rest/RestErrors.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Utf8.h"

namespace velmora {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool blank(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
        // negative and pass for a blank.
        if (static_cast<unsigned char>(c) > 0x20) return false;
    }
    return true;
}

}  // namespace

std::string QueryParams::decode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && ByteUtils::hexDigitValue(text[i + 1]) >= 0 &&
                   ByteUtils::hexDigitValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is one raw byte, perhaps part
            // of a longer UTF-8 sequence, so validity is checked by the callers on the whole
            // decoded text.
            out.push_back(
                static_cast<char>(ByteUtils::hexDigitValue(text[i + 1]) * 16 + ByteUtils::hexDigitValue(text[i + 2])));
            // Steps over both digits so they are not read again: "%2541" becomes the text "%41",
            // not "A".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

QueryParams QueryParams::parse(std::string_view query) {
    QueryParams params;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty items vanish: "a=1&&b" yields a with "1" and b with an empty value.
        if (item.empty()) continue;
        // The first "=" divides the item, so "a=b=c" is the name a with the value "b=c".
        const auto eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        std::string decodedName = decode(name, true);
        std::string decodedValue = decode(value, true);
        if (!Utf8::isValid(decodedName)) throw RestStatusException(400, "A query parameter name is not valid UTF-8");
        if (!Utf8::isValid(decodedValue)) {
            throw RestStatusException(400, "Query parameter '" + decodedName + "' is not valid UTF-8");
        }
        params.items_.emplace_back(std::move(decodedName), std::move(decodedValue));
    }
    return params;
}

std::optional<std::string> QueryParams::first(std::string_view name) const {
    for (const auto& [n, v] : items_) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::vector<std::string> QueryParams::all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : items_) {
        if (n == name) values.push_back(v);
    }
    return values;
}

std::optional<std::string> QueryParams::filter(std::string_view name) const {
    auto value = first(name);
    if (!value || blank(*value)) return std::nullopt;
    return value;
}

bool BooleanConverter::convert(std::string_view text) {
    return equalsIgnoreCase(text, "true") || text == "1" || equalsIgnoreCase(text, "yes");
}

bool BooleanConverter::param(const QueryParams& query, std::string_view name, bool defaultValue) {
    const auto value = query.first(name);
    // "flag=" takes the default, but a blank or unknown text goes to convert and is false even
    // when the default is true.
    if (!value || value->empty()) return defaultValue;
    return convert(*value);
}

}  // namespace velmora
