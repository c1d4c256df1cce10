/*
 * Converts single JSON members to optional C++ values under one set of rules. Readers first pass
 * through scalar(), which separates unset members from present ones and refuses containers. Whole
 * numbers then go through integerText() for their form and parseBounded() for their size, and
 * ranged() adds the limits of the target type. Failures in a member end in refuse(), so they reach
 * the caller as a JsonException that names the member.
 */
#include "velmora/api/domain/RequestJson.h"

#include <limits>

namespace velmora {

namespace {

// Being noreturn, it can end a branch of a function that returns a value without a dummy return
// after it.
[[noreturn]] void refuse(std::string_view name, std::string_view why) {
    throw JsonException("Cannot read member '" + std::string(name) + "': " + std::string(why));
}

// The member's value, or nullptr when it is absent or null; arrays and objects are refused for every member.
const Json* scalar(const Json& body, std::string_view name) {
    const Json* value = body.find(name);
    if (value == nullptr || value->isNull()) return nullptr;
    if (value->isArray() || value->isObject()) refuse(name, "an array or object is not a value of this member");
    return value;
}

// Accepts one optional sign and then at least one digit: "+7" and "007" pass, while "", "-", "1.0"
// and "1e3" fail.
bool isIntegerText(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The text of a whole number given as a JSON number or a JSON string, or a refusal.
std::string integerText(const Json& value, std::string_view name) {
    std::string text;
    if (value.isNumber()) {
        text = value.numberText();
    } else if (value.isString()) {
        text = value.asString();
    } else {
        refuse(name, "not a number");
    }
    // This check must come before parseBounded(), which reads text[0] and expects nothing but
    // digits after the sign.
    if (!isIntegerText(text)) refuse(name, "not a whole number");
    return text;
}

// Drops the sign and the leading zeros, parses the rest and puts a minus back. For "-007", sign is
// 1, first moves on to 3, "7" is parsed and the result is -7. The loop stops before the last
// character, so "000" still leaves "0" to parse.
BigInt parseBounded(const std::string& text, std::string_view name) {
    const std::size_t sign = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t first = sign;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    // The limit counts digits without sign and leading zeros, and is tested before the parse so
    // that an oversized number costs little.
    if (text.size() - first > RequestJson::kMaxIntegerDigits) refuse(name, "too many digits");
    BigInt v(text.substr(first));
    return text[0] == '-' ? BigInt(-v) : v;
}

template <class T>
std::optional<T> ranged(const Json& body, std::string_view name) {
    const Json* value = scalar(body, name);
    if (value == nullptr) return std::nullopt;
    // Compared as a BigInt before narrowing, so a value too large for T is refused instead of
    // wrapping: for int8_t, 127 passes and 128 is out of range.
    const BigInt v = parseBounded(integerText(*value, name), name);
    if (v < BigInt(std::numeric_limits<T>::min()) || v > BigInt(std::numeric_limits<T>::max())) {
        refuse(name, "out of range");
    }
    // The range check above guarantees that the value fits in 64 bits, so the result can be
    // dereferenced without a test.
    return static_cast<T>(*v.toInt64());
}

}  // namespace

void RequestJson::requireObject(const Json& body, std::string_view record) {
    if (!body.isObject()) throw JsonException(std::string(record) + " must be a JSON object");
}

std::optional<std::string> RequestJson::text(const Json& body, std::string_view name) {
    const Json* value = scalar(body, name);
    if (value == nullptr) return std::nullopt;
    if (value->isString()) return value->asString();
    if (value->isNumber()) return value->numberText();
    // Only a boolean can get here, since scalar() has already dealt with null, arrays and objects.
    return std::string(value->asBool() ? "true" : "false");
}

std::optional<Decimal> RequestJson::decimal(const Json& body, std::string_view name) {
    const Json* value = scalar(body, name);
    if (value == nullptr) return std::nullopt;
    std::string_view text;
    if (value->isNumber()) {
        text = value->numberText();
    } else if (value->isString()) {
        text = value->asString();
    } else {
        refuse(name, "not a number");
    }
    // Translates the parser's exception, so that callers have a single type to catch and the
    // message names the member.
    try {
        return Decimal::parse(text);
    } catch (const NumberFormatException&) {
        refuse(name, "not a decimal number");
    }
}

std::optional<int64_t> RequestJson::int64(const Json& body, std::string_view name) {
    return ranged<int64_t>(body, name);
}

std::optional<int32_t> RequestJson::int32(const Json& body, std::string_view name) {
    return ranged<int32_t>(body, name);
}

std::optional<int8_t> RequestJson::int8(const Json& body, std::string_view name) { return ranged<int8_t>(body, name); }

std::optional<BigInt> RequestJson::bigInteger(const Json& body, std::string_view name) {
    const Json* value = scalar(body, name);
    if (value == nullptr) return std::nullopt;
    // No type range applies here; the digit limit in parseBounded() is the only bound, and
    // negative values pass.
    return parseBounded(integerText(*value, name), name);
}

std::string RequestJson::show(const std::optional<std::string>& value) { return value ? *value : "null"; }

std::string RequestJson::show(const std::optional<Decimal>& value) { return value ? value->toString() : "null"; }

std::string RequestJson::show(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : "null"; }

std::string RequestJson::show(const std::optional<int32_t>& value) { return value ? std::to_string(*value) : "null"; }

std::string RequestJson::show(const std::optional<int8_t>& value) {
    return value ? std::to_string(static_cast<int>(*value)) : "null";
}

std::string RequestJson::show(const std::optional<BigInt>& value) { return value ? value->str() : "null"; }

}  // namespace velmora
