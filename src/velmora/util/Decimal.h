#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/util/BigInt.h"

namespace velmora {

enum class RoundingMode { UP, DOWN, CEILING, FLOOR, HALF_UP, HALF_DOWN, HALF_EVEN, UNNECESSARY };

// precision: significant digits, 0 = unlimited.
struct MathContext {
    int32_t precision;
    RoundingMode roundingMode;
};

class ArithmeticException : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

class NumberFormatException : public std::invalid_argument {
public:
    using invalid_argument::invalid_argument;
};

// Arbitrary-precision decimal: unscaledValue × 10^-scale. Immutable value type.
class Decimal {
public:
    // Limits on text read by parse(): outside input must not make us build huge numbers.
    static constexpr std::size_t kMaxParseDigits = 400;
    static constexpr int64_t kMaxParseExponent = 1000;  // |exponent| and |resulting scale|
    // Largest |scale| that setScale/divide will produce; beyond it a result would need
    // gigabytes of digits for no purpose of ours.
    static constexpr int32_t kMaxScale = 100000;

    Decimal();  // 0, scale 0
    Decimal(BigInt unscaled, int32_t scale);

    static Decimal of(int64_t unscaled, int32_t scale = 0);
    // Grammar: [+-] digits [. digits] [(e|E) [+-] digits], at least one digit in the mantissa.
    // Refuses (NumberFormatException) more than kMaxParseDigits mantissa digits, an exponent or a
    // resulting scale beyond kMaxParseExponent in magnitude.
    static Decimal parse(std::string_view text);

    const BigInt& unscaledValue() const { return unscaled_; }
    int32_t scale() const { return scale_; }
    int signum() const;
    int32_t precision() const;  // digits of the unscaled value; 1 for zero
    bool isZero() const;

    Decimal setScale(int32_t newScale, RoundingMode mode = RoundingMode::UNNECESSARY) const;
    Decimal round(const MathContext& mc) const;
    Decimal stripTrailingZeros() const;

    Decimal add(const Decimal& other) const;
    Decimal subtract(const Decimal& other) const;
    Decimal multiply(const Decimal& other) const;
    Decimal divide(const Decimal& divisor, int32_t scale, RoundingMode mode) const;
    Decimal negate() const;
    Decimal abs() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b) { return a.add(b); }
    friend Decimal operator-(const Decimal& a, const Decimal& b) { return a.subtract(b); }
    friend Decimal operator*(const Decimal& a, const Decimal& b) { return a.multiply(b); }
    friend Decimal operator-(const Decimal& a) { return a.negate(); }

    int compareTo(const Decimal& other) const;    // by value
    bool operator==(const Decimal& other) const;  // value and scale

    std::string toString() const;       // scientific form where the exponent calls for it
    std::string toPlainString() const;  // never an exponent
    double doubleValue() const;         // nearest double, correctly rounded
    int64_t longValueExact() const;
    BigInt toBigInt() const;  // integer part, truncated toward zero
    std::size_t hash() const;

private:
    BigInt unscaled_;
    int32_t scale_ = 0;
};

}  // namespace velmora

template <>
struct std::hash<velmora::Decimal> {
    std::size_t operator()(const velmora::Decimal& d) const noexcept { return d.hash(); }
};
