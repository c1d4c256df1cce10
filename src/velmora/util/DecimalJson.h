#pragma once

#include <optional>

#include "velmora/util/BigInt.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

// How the APIs write numbers. A decimal is a JSON number in its scientific text at its own scale (12.50000000,
// 0E-8, 9.9E-7, 1E+8), never re-scaled and never a string; a big integer (token amounts) is a JSON integer
// with all its digits.
class DecimalJson {
public:
    DecimalJson() = delete;

    static Json number(const Decimal& value);
    static Json number(const BigInt& value);
    // JSON null when absent.
    static Json numberOrNull(const std::optional<Decimal>& value);
    static Json numberOrNull(const std::optional<BigInt>& value);
};

}  // namespace velmora
