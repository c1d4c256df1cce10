#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/util/BigInt.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

// Reads the members of an API request body out of a JSON object. An absent member or JSON null is unset;
// any value that cannot be taken as the member's type raises JsonException with one line naming the member.
// Numbers keep their source text: a decimal keeps its digits and scale, a big integer all its digits.
class RequestJson {
public:
    RequestJson() = delete;

    // Longest big integer accepted: far beyond any token amount, short enough to stay cheap to parse.
    static constexpr std::size_t kMaxIntegerDigits = 400;

    // JsonException "<record> must be a JSON object" for anything else.
    static void requireObject(const Json& body, std::string_view record);

    // A JSON string; a number or boolean is taken as its text. Arrays and objects are refused.
    static std::optional<std::string> text(const Json& body, std::string_view name);
    // A JSON number or a JSON string written as a decimal number ([+-]digits[.digits][e[+-]digits]).
    static std::optional<Decimal> decimal(const Json& body, std::string_view name);
    // Whole numbers only (no fraction, no exponent), as a JSON number or a JSON string of [+-]digits, within
    // the member's range.
    static std::optional<int64_t> int64(const Json& body, std::string_view name);
    static std::optional<int32_t> int32(const Json& body, std::string_view name);
    static std::optional<int8_t> int8(const Json& body, std::string_view name);
    // Whole numbers of any sign and up to kMaxIntegerDigits digits.
    static std::optional<BigInt> bigInteger(const Json& body, std::string_view name);

    // The text form of a member value for a record's toString(): "null" when unset.
    static std::string show(const std::optional<std::string>& value);
    static std::string show(const std::optional<Decimal>& value);
    static std::string show(const std::optional<int64_t>& value);
    static std::string show(const std::optional<int32_t>& value);
    static std::string show(const std::optional<int8_t>& value);
    static std::string show(const std::optional<BigInt>& value);
};

}  // namespace velmora
