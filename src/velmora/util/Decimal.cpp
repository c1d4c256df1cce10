/*
 * Computes on values of the form unscaled * 10^-scale. Operands are read in place as engine
 * integers, aligned by powers of ten, and the result is written into a fresh Decimal, so operands
 * stay unchanged. setScale, round and divide share one rounding decision, roundsAway, which is
 * asked only when digits are really lost. Digit counts let several methods settle extreme scale
 * differences before a huge power of ten is built.
 */
#include "velmora/util/Decimal.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

#include "velmora/util/BigIntEngine.h"

namespace velmora {

namespace {

// The arithmetic runs on the engine itself, inlined; values cross into BigInt only at the members.
using Int = BigIntEngine::Int;
namespace mp = boost::multiprecision;

const Int& raw(const BigInt& v) noexcept { return BigIntEngine::of(v); }

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

constexpr std::size_t kCachedPowers = 64;

// Built once on first use and read-only afterwards, so threads can share the table without a lock.
const std::array<Int, kCachedPowers>& smallPowers() {
    static const std::array<Int, kCachedPowers> powers = [] {
        std::array<Int, kCachedPowers> p;
        p[0] = 1;
        for (std::size_t i = 1; i < kCachedPowers; ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    return powers;
}

// 10^n, n >= 0, without copying a cached power: a reference to the cache, or to the last power built here
// (callers keep n small enough to be worth materialising).
class Pow10 {
public:
    // A reference to built_ is overwritten by the next call with n of 64 or more on the same
    // object. Each method therefore keeps its own local Pow10, which also keeps threads apart.
    const Int& operator()(int64_t n) {
        if (n < static_cast<int64_t>(kCachedPowers)) return smallPowers()[static_cast<std::size_t>(n)];
        built_ = mp::pow(Int(10), static_cast<unsigned>(n));
        return built_;
    }

private:
    Int built_;
};

// The names follow the value, not the scale: a scale that is too large means a number too close to
// zero, hence "Underflow".
int32_t checkedScale(int64_t scale) {
    if (scale > kInt32Max) throw ArithmeticException("Underflow");
    if (scale < kInt32Min) throw ArithmeticException("Overflow");
    return static_cast<int32_t>(scale);
}

// Digits of |v|; 1 for zero.
int64_t digitCount(const Int& v) {
    Pow10 pow10;
    if (v.is_zero()) return 1;
    Int a = mp::abs(v);
    // a >= 2^(bits-1), so this lower bound (log10(2) rounded down) is at most two below the count.
    const auto bits = static_cast<int64_t>(mp::msb(a)) + 1;
    // The estimate never exceeds the count, so the loop only has to go up. For 1000, bits is 10
    // and the estimate 3; 1000 >= 10^3 raises it to 4, and 10^4 stops it.
    int64_t estimate = (bits - 1) * 30102999 / 100000000 + 1;
    while (a >= pow10(estimate)) ++estimate;
    return estimate;
}

// Whether a truncated quotient q (with nonzero remainder) moves one step away from zero.
// sign: sign of the exact quotient; half: comparison of 2|r| with |divisor|.
bool roundsAway(RoundingMode mode, int sign, int half, bool qOdd) {
    switch (mode) {
        case RoundingMode::UP:
            return true;
        case RoundingMode::DOWN:
            return false;
        case RoundingMode::CEILING:
            return sign > 0;
        case RoundingMode::FLOOR:
            return sign < 0;
        case RoundingMode::HALF_UP:
            return half >= 0;
        case RoundingMode::HALF_DOWN:
            return half > 0;
        case RoundingMode::HALF_EVEN:
            // A tie goes to the even neighbour: 25/10 has q = 2 and stays 2, while 35/10 has q = 3
            // and becomes 4.
            return half > 0 || (half == 0 && qOdd);
        case RoundingMode::UNNECESSARY:
            break;
    }
    // UNNECESSARY ends here because callers come only with an inexact quotient; exact results must
    // return before asking.
    throw ArithmeticException("Rounding necessary");
}

// num / den rounded by mode to an integer; den != 0.
Int divideAndRound(const Int& num, const Int& den, RoundingMode mode) {
    Int q;
    Int r;
    mp::divide_qr(num, den, q, r);
    if (r.is_zero()) return q;
    // The sign comes from the operands because q may be 0. For -7/10 under HALF_UP, q is 0 and r
    // is -7; 14 > 10 rounds away, and adding the sign gives -1.
    const int sign = num.sign() * den.sign();
    const Int twiceR = mp::abs(r) * 2;
    const Int absDen = mp::abs(den);
    const int half = twiceR < absDen ? -1 : (twiceR == absDen ? 0 : 1);
    if (roundsAway(mode, sign, half, mp::bit_test(mp::abs(q), 0))) {
        q += sign;
    }
    return q;
}

// Rounded integer of a nonzero value whose magnitude is below one tenth: 0 or one step away from zero.
Int roundTiny(int sign, RoundingMode mode) { return roundsAway(mode, sign, -1, false) ? Int(sign) : Int(0); }

// u / 10^shift rounded by mode, shift >= 0, without building 10^shift when it dwarfs u.
Int shiftRightRounded(const Int& u, int64_t shift, RoundingMode mode) {
    Pow10 pow10;
    // Zero must leave before roundTiny, which assumes a nonzero value and would turn it into a
    // step away from zero under UP.
    if (shift == 0 || u.is_zero()) return shift == 0 ? u : Int(0);
    // With d digits, |u| < 10^d, so here the quotient is below 1/100: it truncates to 0 and lies
    // under one half, which is all that rounding needs to know.
    if (shift > digitCount(u) + 1) return roundTiny(u.sign(), mode);
    return divideAndRound(u, pow10(shift), mode);
}

template <class Value>
BigInt big(Value&& v) {
    return BigIntEngine::make(std::forward<Value>(v));
}

}  // namespace

Decimal::Decimal() = default;

Decimal::Decimal(BigInt unscaled, int32_t scale) : unscaled_(std::move(unscaled)), scale_(scale) {}

Decimal Decimal::of(int64_t unscaled, int32_t scale) { return Decimal(BigInt(unscaled), scale); }

// Accepts an optional sign, digits with at most one point, and an optional exponent; spaces are
// rejected, ".5" and "5." are not. "1.20e3" collects the digits 120 with 2 fraction digits and
// exponent 3, giving unscaled 120 at scale -1.
Decimal Decimal::parse(std::string_view text) {
    const auto fail = [&]() -> NumberFormatException {
        return NumberFormatException("Character array is not a valid decimal number");
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    int64_t fractionDigits = 0;
    bool seenPoint = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros count towards the limit too, so the buffer stays bounded whatever the
            // text holds.
            if (digits.size() >= kMaxParseDigits) {
                throw NumberFormatException("Too many digits in decimal number");
            }
            digits.push_back(c);
            if (seenPoint) ++fractionDigits;
        } else if (c == '.') {
            if (seenPoint) throw fail();
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty()) throw fail();
    int64_t exponent = 0;
    if (i < n) {
        if (text[i] != 'e' && text[i] != 'E') throw fail();
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i == n) throw fail();
        for (; i < n; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') throw fail();
            exponent = exponent * 10 + (c - '0');
            // Checked after each digit, so a long run of exponent digits is stopped early instead
            // of overflowing the accumulator.
            if (exponent > kMaxParseExponent) {
                throw NumberFormatException("Exponent out of range in decimal number");
            }
        }
        if (expNegative) exponent = -exponent;
    }
    const int64_t scale = fractionDigits - exponent;
    if (scale > kMaxParseExponent || scale < -kMaxParseExponent) {
        throw NumberFormatException("Scale out of range in decimal number");
    }
    // cpp_int reads a leading 0 as an octal prefix: hand it the digits without leading zeros.
    const std::size_t first = digits.find_first_not_of('0');
    // All-zero digits give zero but keep the scale: "0.00" has scale 2.
    BigInt unscaled = first == std::string::npos ? BigInt() : BigInt(std::string_view(digits).substr(first));
    if (negative) {
        Int& u = BigIntEngine::of(unscaled);
        u = -u;
    }
    return Decimal(std::move(unscaled), static_cast<int32_t>(scale));
}

int Decimal::signum() const { return raw(unscaled_).sign(); }

int32_t Decimal::precision() const { return static_cast<int32_t>(digitCount(raw(unscaled_))); }

bool Decimal::isZero() const { return raw(unscaled_).is_zero(); }

Decimal Decimal::setScale(int32_t newScale, RoundingMode mode) const {
    Pow10 pow10;
    if (newScale > kMaxScale || newScale < -kMaxScale) {
        throw ArithmeticException("Scale out of range: " + std::to_string(newScale));
    }
    // An unchanged scale returns before any rounding, so UNNECESSARY cannot throw here.
    if (newScale == scale_) return *this;
    // Widened first, since the difference of two int32 scales may not fit in int32.
    const int64_t diff = static_cast<int64_t>(newScale) - scale_;
    const Int& u = raw(unscaled_);
    Decimal out;  // built in place: the result's engine value is assigned, never moved in
    out.scale_ = newScale;
    if (diff > 0) {
        // Raising the scale is exact and ignores the mode: 1.5 at scale 3 becomes 15 * 10^2 =
        // 1500. Zero skips the power, as out already holds zero.
        if (!u.is_zero()) BigIntEngine::of(out.unscaled_) = u * pow10(diff);
        return out;
    }
    BigIntEngine::of(out.unscaled_) = shiftRightRounded(u, -diff, mode);
    return out;
}

Decimal Decimal::round(const MathContext& mc) const {
    Pow10 pow10;
    if (mc.precision < 0) throw std::invalid_argument("Digits < 0");
    if (mc.precision == 0) return *this;
    const int64_t digits = digitCount(raw(unscaled_));
    if (digits <= mc.precision) return *this;
    int64_t drop = digits - mc.precision;
    Int rounded = divideAndRound(raw(unscaled_), pow10(drop), mc.roundingMode);
    // Rounding 9.996 to 3 digits divides 9996 by 10 and gives 1000, which has 4 digits; it becomes
    // 100 with drop 2, so the scale goes from 3 to 1 and the result is 10.0.
    if (digitCount(rounded) > mc.precision) {
        // A carry made 99..9 into 100..0: one more exact step.
        rounded /= 10;
        ++drop;
    }
    return Decimal(big(std::move(rounded)), checkedScale(static_cast<int64_t>(scale_) - drop));
}

Decimal Decimal::stripTrailingZeros() const {
    // Zero divides by 10 without remainder forever, so it must not reach the loop; its scale is
    // discarded.
    if (raw(unscaled_).is_zero()) return Decimal();
    Int u = raw(unscaled_);
    int64_t scale = scale_;
    Int q;
    Int r;
    for (;;) {
        // Each exact division lowers the scale by one, so the value is kept: 1200 at scale 0 ends
        // as 12 at scale -2. The failing division leaves u untouched because its quotient is in q.
        mp::divide_qr(u, Int(10), q, r);
        if (!r.is_zero()) break;
        u.swap(q);
        --scale;
    }
    return Decimal(big(std::move(u)), checkedScale(scale));
}

// The sum is exact and takes the larger scale: 1.5 + 0.25 is 15 * 10 + 25 = 175 at scale 2. No
// digit limit applies; callers round afterwards if they need one.
Decimal Decimal::add(const Decimal& other) const {
    Pow10 pow10;
    const Int& a = raw(unscaled_);
    const Int& b = raw(other.unscaled_);
    Decimal out;
    Int& sum = BigIntEngine::of(out.unscaled_);
    if (scale_ == other.scale_) {
        sum = a + b;
        out.scale_ = scale_;
    } else if (scale_ < other.scale_) {
        sum = a * pow10(static_cast<int64_t>(other.scale_) - scale_) + b;
        out.scale_ = other.scale_;
    } else {
        sum = a + b * pow10(static_cast<int64_t>(scale_) - other.scale_);
        out.scale_ = scale_;
    }
    return out;
}

Decimal Decimal::subtract(const Decimal& other) const { return add(other.negate()); }

Decimal Decimal::multiply(const Decimal& other) const {
    // Checked before multiplying, so a scale out of range fails without the cost of the product.
    // Trailing zeros stay: 1.2 * 0.05 gives 60 at scale 3.
    const int32_t scale = checkedScale(static_cast<int64_t>(scale_) + other.scale_);
    Decimal out;
    BigIntEngine::of(out.unscaled_) = raw(unscaled_) * raw(other.unscaled_);
    out.scale_ = scale;
    return out;
}

Decimal Decimal::divide(const Decimal& divisor, int32_t scale, RoundingMode mode) const {
    Pow10 pow10;
    const Int& u1 = raw(unscaled_);
    const Int& u2 = raw(divisor.unscaled_);
    // Tested before the zero dividend below, so 0/0 throws instead of returning zero.
    if (u2.is_zero()) throw ArithmeticException(u1.is_zero() ? "Division undefined" : "Division by zero");
    if (scale > kMaxScale || scale < -kMaxScale) {
        throw ArithmeticException("Scale out of range: " + std::to_string(scale));
    }
    if (u1.is_zero()) return Decimal(BigInt(), scale);
    // quotient unscaled = u1 * 10^shift / u2
    const int64_t shift = static_cast<int64_t>(scale) - scale_ + divisor.scale_;
    if (shift >= 0) {
        if (shift > kInt32Max) throw ArithmeticException("Overflow");
        return Decimal(big(divideAndRound(u1 * pow10(shift), u2, mode)), scale);
    }
    if (-shift > digitCount(u1) + 1) {
        // |u1| < 10^(-shift-1) <= |u2 * 10^-shift| / 10: the quotient is below one tenth.
        return Decimal(big(roundTiny(u1.sign() * u2.sign(), mode)), scale);
    }
    // A negative shift enlarges the divisor rather than cutting u1 first, which would round twice.
    // 1.2345 / 1 at scale 2 has shift -2: 12345/100 gives 123, or 1.23 under HALF_UP.
    return Decimal(big(divideAndRound(u1, u2 * pow10(-shift), mode)), scale);
}

Decimal Decimal::negate() const { return Decimal(big(-raw(unscaled_)), scale_); }

Decimal Decimal::abs() const { return Decimal(big(mp::abs(raw(unscaled_))), scale_); }

// Compares numeric value, so 1.0 and 1.00 give 0 here although operator== tells them apart.
int Decimal::compareTo(const Decimal& other) const {
    Pow10 pow10;
    const int s1 = signum();
    const int s2 = other.signum();
    if (s1 != s2) return s1 < s2 ? -1 : 1;
    if (s1 == 0) return 0;
    const Int& u1 = raw(unscaled_);
    const Int& u2 = raw(other.unscaled_);
    if (scale_ == other.scale_) return u1 < u2 ? -1 : (u1 == u2 ? 0 : 1);
    // Different magnitudes decide without aligning (which could mean a huge power of ten).
    const int64_t adj1 = digitCount(u1) - scale_;
    const int64_t adj2 = digitCount(u2) - other.scale_;
    if (adj1 != adj2) return (adj1 < adj2 ? -1 : 1) * s1;
    // With equal adj the scales differ by exactly the difference in digit counts, so the power
    // needed is no longer than the operands.
    Int a = u1;
    Int b = u2;
    if (scale_ < other.scale_) {
        a *= pow10(static_cast<int64_t>(other.scale_) - scale_);
    } else {
        b *= pow10(static_cast<int64_t>(scale_) - other.scale_);
    }
    return a < b ? -1 : (a == b ? 0 : 1);
}

// Equality includes the scale, and hash mixes in both fields too, so equal values hash alike.
// Strip trailing zeros first where 1.0 and 1.00 must be one key.
bool Decimal::operator==(const Decimal& other) const {
    return scale_ == other.scale_ && raw(unscaled_) == raw(other.unscaled_);
}

std::string Decimal::toString() const {
    const Int& u = raw(unscaled_);
    const std::string coeff = Int(mp::abs(u)).str();
    std::string out;
    if (u.sign() < 0) out.push_back('-');
    if (scale_ == 0) return out + coeff;
    const auto len = static_cast<int64_t>(coeff.size());
    // The exponent the number would have with one digit before the point. 12 at scale 7 has -6 and
    // prints 0.0000012; at scale 8 it has -7 and prints 1.2E-7.
    const int64_t adjusted = -static_cast<int64_t>(scale_) + (len - 1);
    if (scale_ > 0 && adjusted >= -6) {
        const int64_t pad = scale_ - len;
        if (pad >= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(pad), '0');
            out += coeff;
        } else {
            out.append(coeff, 0, static_cast<std::size_t>(len - scale_));
            out.push_back('.');
            out.append(coeff, static_cast<std::size_t>(len - scale_), std::string::npos);
        }
        return out;
    }
    out.push_back(coeff[0]);
    if (len > 1) {
        out.push_back('.');
        out.append(coeff, 1, std::string::npos);
    }
    if (adjusted != 0) {
        out.push_back('E');
        // Only the plus is added by hand, since to_string writes the minus itself: 1 at scale -8
        // prints 1E+8.
        if (adjusted > 0) out.push_back('+');
        out += std::to_string(adjusted);
    }
    return out;
}

std::string Decimal::toPlainString() const {
    const Int& u = raw(unscaled_);
    // Without this, zero at a negative scale would print as a row of zeros.
    if (scale_ < 0 && u.is_zero()) return "0";
    const std::string coeff = Int(mp::abs(u)).str();
    std::string out;
    if (u.sign() < 0) out.push_back('-');
    if (scale_ == 0) return out + coeff;
    if (scale_ < 0) {
        out += coeff;
        // The text grows with the scale: 12 at scale -3 prints 12000, and a very negative scale
        // makes a very long string.
        out.append(static_cast<std::size_t>(-static_cast<int64_t>(scale_)), '0');
        return out;
    }
    const auto len = static_cast<int64_t>(coeff.size());
    // The number of digits before the point. 5 at scale 3 gives -2, so two zeros follow "0." and
    // the text is 0.005.
    const int64_t point = len - scale_;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += coeff;
    } else {
        out.append(coeff, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(coeff, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

double Decimal::doubleValue() const {
    // The exact value as "<digits>e<exponent>"; glibc's strtod rounds that correctly and
    // needs no locale-dependent decimal point.
    std::string text = raw(unscaled_).str();
    // For example, -12.5 is passed on as "-125e-1".
    text.push_back('e');
    text += std::to_string(-static_cast<int64_t>(scale_));
    return std::strtod(text.c_str(), nullptr);  // out of range gives the correctly signed inf or 0
}

int64_t Decimal::longValueExact() const {
    Pow10 pow10;
    const Int& u = raw(unscaled_);
    Int integer;
    if (u.is_zero()) return 0;
    if (scale_ <= 0) {
        // u is nonzero here, so a factor of 10^20 or more cannot fit; smaller factors are left to
        // the range check below.
        if (-static_cast<int64_t>(scale_) > 19) throw ArithmeticException("Overflow");
        integer = u * pow10(-static_cast<int64_t>(scale_));
    } else {
        // More fraction digits than digits means a nonzero magnitude below one tenth, which cannot
        // be an integer, so the power is not built.
        if (scale_ > digitCount(u)) throw ArithmeticException("Rounding necessary");
        Int r;
        mp::divide_qr(u, pow10(scale_), integer, r);
        if (!r.is_zero()) throw ArithmeticException("Rounding necessary");
    }
    // Compared at full width before the cast, which could not report a value outside int64.
    if (integer > std::numeric_limits<int64_t>::max() || integer < std::numeric_limits<int64_t>::min()) {
        throw ArithmeticException("Overflow");
    }
    return static_cast<int64_t>(integer);
}

BigInt Decimal::toBigInt() const {
    Pow10 pow10;
    const Int& u = raw(unscaled_);
    if (scale_ <= 0) {
        if (u.is_zero()) return BigInt();
        return big(u * pow10(-static_cast<int64_t>(scale_)));
    }
    // The magnitude is below one tenth and truncates to zero; a larger one drops its fraction, so
    // -1.9 becomes -1.
    if (scale_ > digitCount(u)) return BigInt();
    return big(u / pow10(scale_));  // cpp_int division truncates toward zero
}

std::size_t Decimal::hash() const {
    const std::size_t h = unscaled_.hash();
    // The cast to uint32_t keeps a negative scale from sign-extending over the upper half of the
    // mixed word.
    return h ^ (static_cast<std::size_t>(static_cast<uint32_t>(scale_)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace velmora
