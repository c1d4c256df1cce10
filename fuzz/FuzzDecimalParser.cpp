// Feeds arbitrary text to the decimal parser.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - only NumberFormatException comes out, and exactly for text outside the grammar or beyond the read limits;
// - the scientific and plain texts of a parsed value are in the grammar, and where they are also within the read
//   limits they read back: the scientific one as the same value and scale, the plain one as the same value.
//   (Our texts can pass the limits: the positional form writes up to six zeros in front, so 400 digits after
//   the point come back as "0.1..." with 401; and a 400-digit value at scale -1000 has an exponent of 1399.)
// - the parsed value is the number strtod sees in the same text, once rounded to a double;
// - stripping trailing zeros keeps the value and leaves no trailing zero.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "velmora/util/Decimal.h"

namespace {

using velmora::BigInt;
using velmora::Decimal;
using velmora::NumberFormatException;
using velmora::fuzz::check;

// What the parser must make of a text: refuse it, or read it within the limits.
struct Expected {
    bool grammar = false;
    bool withinLimits = false;
};

Expected expect(std::string_view text) {
    Expected out;
    std::size_t i = 0;
    const auto digitAt = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    std::int64_t fraction = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (digitAt(i)) {
            ++digits;
            if (point) ++fraction;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return out;
    std::int64_t exponent = 0;
    bool exponentTooLarge = false;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return out;
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (!digitAt(i)) return out;
        for (; digitAt(i); ++i) {
            if (exponent <= Decimal::kMaxParseExponent) exponent = exponent * 10 + (text[i] - '0');
        }
        if (i != text.size()) return out;
        exponentTooLarge = exponent > Decimal::kMaxParseExponent;
        if (negative) exponent = -exponent;
    }
    out.grammar = true;
    const std::int64_t scale = fraction - exponent;
    out.withinLimits = digits <= Decimal::kMaxParseDigits && !exponentTooLarge && scale <= Decimal::kMaxParseExponent &&
                       scale >= -Decimal::kMaxParseExponent;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Expected expected = expect(text);
    Decimal value;
    try {
        value = Decimal::parse(text);
    } catch (const NumberFormatException&) {
        check(!expected.grammar || !expected.withinLimits, "a decimal text within the grammar and limits refused");
        return 0;
    }
    check(expected.grammar && expected.withinLimits, "a text outside the grammar or the limits accepted");

    const std::string scientific = value.toString();
    const Expected scientificRead = expect(scientific);
    check(scientificRead.grammar, "scientific text outside the grammar");
    if (scientificRead.withinLimits) {
        check(Decimal::parse(scientific) == value, "scientific text reads back with the same value and scale");
    }
    const std::string plain = value.toPlainString();
    check(plain.find_first_of("eE") == std::string::npos, "plain text holds an exponent");
    const Expected plainRead = expect(plain);
    check(plainRead.grammar, "plain text outside the grammar");
    if (plainRead.withinLimits) {
        const Decimal back = Decimal::parse(plain);
        check(back.compareTo(value) == 0, "plain text reads back with the same value");
        check(back.scale() == (value.scale() > 0 ? value.scale() : 0), "plain text keeps the fractional digits");
    }

    errno = 0;
    const double reference = std::strtod(text.c_str(), nullptr);
    check(value.doubleValue() == reference, "the nearest double differs from strtod's");

    const Decimal stripped = value.stripTrailingZeros();
    check(stripped.compareTo(value) == 0, "stripping trailing zeros changed the value");
    check(stripped.isZero() ? stripped.scale() == 0 : stripped.unscaledValue() % 10 != 0,
          "a trailing zero survived stripping");
    check(value.subtract(value).isZero() && value.negate().compareTo(value) == -value.signum(),
          "a value minus itself is zero, its negation orders opposite");
    return 0;
}
