/*
 * Exercises a decimal number held as a big unscaled integer and a scale, where the value is
 * unscaled * 10^-scale. Most inputs are parsed from text, which fixes the scale, and results are
 * compared with ==, which needs both value and scale to match; an expected "1.00" therefore also
 * pins the scale that an operation yields. The tables run one set of checks per row, with a trace
 * naming the row that failed. Several cases use enormous scales to show that an operation rounds,
 * orders or raises without first building a huge power of ten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <unordered_set>

#include "velmora/util/Decimal.h"

namespace velmora {

// Lets gtest print a failed comparison as unscaled value and scale, so 2.0 and 2.00 can be told
// apart. It has to sit in the namespace of Decimal, outside the unnamed one, because gtest finds
// it by argument-dependent lookup.
void PrintTo(const Decimal& value, std::ostream* out) {
    *out << value.unscaledValue().str() << " scale " << value.scale();
}

namespace {

// Keeps the scale as written, so d("1.0") and d("1.00") are unequal operands.
Decimal d(const char* text) { return Decimal::parse(text); }

// The unscaled value is held as text because one row has more digits than any native integer can
// take.
struct TextCase {
    const char* input;
    const char* unscaled;
    int32_t scale;
    const char* text;
    const char* plain;
};

TEST(Decimal, ParseKeepsImpliedScaleAndPrintsBothForms) {
    // The scale is the number of fraction digits minus the exponent: 1.23E3 has 2 - 3 = -1 and
    // 12e-2 has 0 + 2 = 2. Leading zeros vanish and trailing ones stay, so 00012.50 is 1250 at
    // scale 2. A zero has no sign but keeps its scale, as -0.00 shows.
    const TextCase cases[] = {
        {"1E+8", "1", -8, "1E+8", "100000000"},
        {"0E-8", "0", 8, "0E-8", "0.00000000"},
        {"1.0E-7", "10", 8, "1.0E-7", "0.00000010"},
        {"0.010", "10", 3, "0.010", "0.010"},
        {"-0.00", "0", 2, "0.00", "0.00"},
        {"123.4500", "1234500", 4, "123.4500", "123.4500"},
        {"1.23E3", "123", -1, "1.23E+3", "1230"},
        {"12e-2", "12", 2, "0.12", "0.12"},
        {"-5E-3", "-5", 3, "-0.005", "-0.005"},
        {"0.000001", "1", 6, "0.000001", "0.000001"},
        {"0.0000001", "1", 7, "1E-7", "0.0000001"},
        {"-0.00000012", "-12", 8, "-1.2E-7", "-0.00000012"},
        {"+7", "7", 0, "7", "7"},
        {".5", "5", 1, "0.5", "0.5"},
        {"5.", "5", 0, "5", "5"},
        {"0E+3", "0", -3, "0E+3", "0"},
        {"-1.5E+2", "-15", -1, "-1.5E+2", "-150"},
        {"1E0", "1", 0, "1", "1"},
        {"00012.50", "1250", 2, "12.50", "12.50"},
        {"1e-0005", "1", 5, "0.00001", "0.00001"},
        {"123456789012345678901234567890123456789.12345678", "12345678901234567890123456789012345678912345678", 8,
         "123456789012345678901234567890123456789.12345678", "123456789012345678901234567890123456789.12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Decimal v = d(c.input);
        EXPECT_EQ(v.unscaledValue(), BigInt(c.unscaled));
        EXPECT_EQ(v.scale(), c.scale);
        EXPECT_EQ(v.toString(), c.text);
        EXPECT_EQ(v.toPlainString(), c.plain);
        EXPECT_EQ(d(c.text), v) << "scientific text reads back as the same value and scale";
    }
}

TEST(Decimal, ParseRefusesMalformedText) {
    // Blanks are not trimmed, a sign needs digits after it, and the last entry is a digit outside
    // ASCII, which does not count as one.
    const char* bad[] = {"",   "+",  "-",    ".",   "+.",  "1..2",     "1.2.3", "1e",    "1e+",   "e5",
                         " 1", "1 ", "0x10", "1,5", "NaN", "Infinity", "--1",   "1e5.5", "1e--5", "١"};
    for (const char* text : bad) {
        EXPECT_THROW(Decimal::parse(text), NumberFormatException) << '"' << text << '"';
    }
}

TEST(Decimal, ParseRefusesAbsurdSizesBeforeBuildingThem) {
    // The limit applies to the resulting scale, which may run from -1000 to 1000. The second
    // exponent does not even fit in 64 bits and must still raise this exception rather than wrap
    // round.
    EXPECT_THROW(Decimal::parse("1E999999999"), NumberFormatException);
    EXPECT_THROW(Decimal::parse("1E-99999999999999999999999999"), NumberFormatException);
    EXPECT_THROW(Decimal::parse("1E+1001"), NumberFormatException);
    EXPECT_THROW(Decimal::parse("1.5E-1000"), NumberFormatException);  // scale 1001
    EXPECT_THROW(Decimal::parse(std::string(100000, '1')), NumberFormatException);
    EXPECT_THROW(Decimal::parse(std::string(Decimal::kMaxParseDigits + 1, '9')), NumberFormatException);

    // Both limits are inclusive: the largest scales and the longest digit string are still
    // accepted.
    EXPECT_EQ(Decimal::parse("1E+1000").scale(), -1000);
    EXPECT_EQ(Decimal::parse("1E-1000").scale(), 1000);
    EXPECT_EQ(Decimal::parse(std::string(Decimal::kMaxParseDigits, '9')).precision(),
              static_cast<int32_t>(Decimal::kMaxParseDigits));
}

// The expected text is in toString form, so a negative scale shows up as an exponent.
struct ScaleCase {
    const char* input;
    int32_t scale;
    RoundingMode mode;
    const char* expected;
};

TEST(Decimal, SetScaleRoundsByMode) {
    using RM = RoundingMode;
    // The 1.25 rows are exact ties: HALF_EVEN keeps the even 2, while 1.35 goes from the odd 3 to
    // 1.4. A single digit past the tie decides by size, so 1.251 goes up even under HALF_DOWN.
    // FLOOR and CEILING follow the sign, whereas UP and DOWN follow the distance from zero. At
    // scale -1 the unit is ten, so 125 becomes 13 tens, printed as 1.3E+2. A carry may add a
    // digit, as in 99.99 to 100.0.
    const ScaleCase cases[] = {
        {"1.25", 1, RM::HALF_UP, "1.3"},
        {"1.25", 1, RM::HALF_EVEN, "1.2"},
        {"1.25", 1, RM::HALF_DOWN, "1.2"},
        {"1.25", 1, RM::DOWN, "1.2"},
        {"1.25", 1, RM::UP, "1.3"},
        {"1.25", 1, RM::FLOOR, "1.2"},
        {"1.25", 1, RM::CEILING, "1.3"},
        {"-1.25", 1, RM::HALF_UP, "-1.3"},
        {"-1.25", 1, RM::HALF_EVEN, "-1.2"},
        {"-1.25", 1, RM::HALF_DOWN, "-1.2"},
        {"-1.25", 1, RM::DOWN, "-1.2"},
        {"-1.25", 1, RM::UP, "-1.3"},
        {"-1.25", 1, RM::FLOOR, "-1.3"},
        {"-1.25", 1, RM::CEILING, "-1.2"},
        {"1.35", 1, RM::HALF_EVEN, "1.4"},
        {"1.251", 1, RM::HALF_DOWN, "1.3"},
        {"1.249", 1, RM::HALF_UP, "1.2"},
        {"2.5", 0, RM::HALF_EVEN, "2"},
        {"3.5", 0, RM::HALF_EVEN, "4"},
        {"-2.5", 0, RM::HALF_EVEN, "-2"},
        {"-3.5", 0, RM::HALF_EVEN, "-4"},
        {"-0.1", 0, RM::FLOOR, "-1"},
        {"-0.1", 0, RM::CEILING, "0"},
        {"-0.9", 0, RM::DOWN, "0"},
        {"0.000000005", 8, RM::HALF_UP, "1E-8"},
        {"-0.000000005", 8, RM::HALF_UP, "-1E-8"},
        {"0.000000004", 8, RM::HALF_UP, "0E-8"},
        {"-0.0000000049", 8, RM::FLOOR, "-1E-8"},
        {"125", -1, RM::HALF_UP, "1.3E+2"},
        {"125", -1, RM::HALF_EVEN, "1.2E+2"},
        {"1.50", 1, RM::UNNECESSARY, "1.5"},
        {"1.5", 3, RM::UNNECESSARY, "1.500"},
        {"0", 2, RM::UNNECESSARY, "0.00"},
        {"99.99", 1, RM::HALF_UP, "100.0"},
        {"-99.95", 1, RM::HALF_EVEN, "-100.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + std::to_string(c.scale) + " mode " +
                     std::to_string(static_cast<int>(c.mode)));
        const Decimal r = d(c.input).setScale(c.scale, c.mode);
        EXPECT_EQ(r.toString(), c.expected);
        EXPECT_EQ(r.scale(), c.scale);
    }
}

TEST(Decimal, SetScaleFailsInsteadOfRoundingOrAllocatingWithoutBound) {
    // Without a mode, setScale raises as soon as a nonzero digit would be dropped.
    EXPECT_THROW(d("1.5").setScale(0), ArithmeticException);
    EXPECT_THROW(d("0.001").setScale(2, RoundingMode::UNNECESSARY), ArithmeticException);
    // Widening the scale multiplies the unscaled value by a power of ten, so an extreme target has
    // to be refused before that multiplication starts.
    EXPECT_THROW(d("1").setScale(std::numeric_limits<int32_t>::max()), ArithmeticException);
    EXPECT_THROW(d("1").setScale(std::numeric_limits<int32_t>::min(), RoundingMode::DOWN), ArithmeticException);
    EXPECT_THROW(d("1").setScale(Decimal::kMaxScale + 1), ArithmeticException);

    // A far smaller value than one unit of the new scale rounds without a huge power of ten.
    const Decimal tiny(BigInt(7), 50000000);
    // UP turns any nonzero remainder into one whole unit, however small it is; HALF_UP sees far
    // less than half a unit and gives zero.
    EXPECT_EQ(tiny.setScale(0, RoundingMode::UP), Decimal::of(1));
    EXPECT_EQ(tiny.setScale(0, RoundingMode::HALF_UP), Decimal::of(0));
    // For a negative value FLOOR moves away from zero, here to -0.01, one unit at scale 2.
    EXPECT_EQ(tiny.negate().setScale(2, RoundingMode::FLOOR), Decimal::of(-1, 2));
    EXPECT_THROW(tiny.setScale(0), ArithmeticException);
}

TEST(Decimal, RoundToSignificantDigits) {
    EXPECT_EQ(d("123.456").round({4, RoundingMode::HALF_UP}), d("123.5"));
    // Rounding 99|99 up gives 100, one digit too many, so the result is brought back to two
    // digits: 10 at scale -3, printed as 1.0E+4.
    EXPECT_EQ(d("9999").round({2, RoundingMode::HALF_UP}).toString(), "1.0E+4");
    EXPECT_EQ(d("-9999").round({2, RoundingMode::HALF_UP}).toString(), "-1.0E+4");
    // Precision 0 means no limit, and the value comes back unchanged.
    EXPECT_EQ(d("123.456").round({0, RoundingMode::HALF_UP}), d("123.456"));
    EXPECT_EQ(d("12.5").round({16, RoundingMode::HALF_EVEN}), d("12.5"));
    EXPECT_EQ(d("1.00000000000000005").round({16, RoundingMode::HALF_EVEN}), d("1.000000000000000"));
    EXPECT_EQ(d("1.00000000000000015").round({16, RoundingMode::HALF_EVEN}), d("1.000000000000000"));
    EXPECT_EQ(d("1.00000000000000025").round({16, RoundingMode::HALF_EVEN}), d("1.000000000000000"));
    EXPECT_EQ(d("1.00000000000000035").round({16, RoundingMode::HALF_EVEN}), d("1.000000000000000"));
    // Now the dropped digits are 500, an exact tie: the kept last digit 0 is even and stays, while
    // in the next line the odd 1 goes up to 2.
    EXPECT_EQ(d("1.000000000000000500").round({16, RoundingMode::HALF_EVEN}), d("1.000000000000000"));
    EXPECT_EQ(d("1.000000000000001500").round({16, RoundingMode::HALF_EVEN}), d("1.000000000000002"));
    EXPECT_THROW(d("1.5").round({1, RoundingMode::UNNECESSARY}), ArithmeticException);
}

TEST(Decimal, StripTrailingZeros) {
    EXPECT_EQ(d("1.500").stripTrailingZeros(), d("1.5"));
    // Zeros before the decimal point are stripped too, which drives the scale negative: 100
    // becomes 1 at scale -2.
    EXPECT_EQ(d("100").stripTrailingZeros().toString(), "1E+2");
    EXPECT_EQ(d("-12.3400").stripTrailingZeros(), d("-12.34"));
    // A zero always ends at scale 0, whether its scale was positive or negative before.
    EXPECT_EQ(d("0.000").stripTrailingZeros(), Decimal());
    EXPECT_EQ(d("0E+5").stripTrailingZeros(), Decimal());
    EXPECT_EQ(d("7").stripTrailingZeros(), d("7"));
}

TEST(Decimal, CompareByValueEqualityByValueAndScale) {
    EXPECT_EQ(d("2.0").compareTo(d("2.00")), 0);
    EXPECT_NE(d("2.0"), d("2.00"));
    EXPECT_NE(d("0.1"), d("0.10"));
    EXPECT_EQ(d("-0").compareTo(d("0.000")), 0);
    // Opposite scales put the two operands on different powers of ten, so comparing unscaled
    // values alone would order 1 below 999999.
    EXPECT_EQ(d("1E+3").compareTo(d("999.999")), 1);
    EXPECT_EQ(d("999.999").compareTo(d("1E+3")), -1);
    EXPECT_EQ(d("-1E+3").compareTo(d("-999.999")), -1);
    EXPECT_EQ(d("-0.5").compareTo(d("0.1")), -1);
    EXPECT_EQ(d("0").compareTo(d("-0.1")), 1);
    EXPECT_EQ(d("1.10").compareTo(d("1.1")), 0);
    EXPECT_EQ(d("1.101").compareTo(d("1.1")), 1);
    // Magnitudes far apart are ordered without aligning the scales.
    EXPECT_EQ(Decimal(BigInt(1), -500000000).compareTo(Decimal(BigInt(1), 500000000)), 1);
    EXPECT_EQ(Decimal(BigInt(-1), -500000000).compareTo(Decimal(BigInt(-1), 500000000)), -1);

    // Hashing has to go with ==, so 0.1 and 0.10 are two entries and the repeated 0.1 is dropped.
    std::unordered_set<Decimal> set{d("0.1"), d("0.10"), d("0.1")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(d("123.45").hash(), Decimal(BigInt(12345), 2).hash());
    // A zero reached by parsing "-0.00" or by negation must equal and hash like a plain zero of
    // that scale.
    EXPECT_EQ(d("-0.00"), Decimal(BigInt(0), 2));
    EXPECT_EQ(d("-0.00").hash(), Decimal(BigInt(0), 2).hash());
    EXPECT_EQ(d("0.00").negate().hash(), Decimal(BigInt(0), 2).hash());
}

TEST(Decimal, Arithmetic) {
    // Sums and differences take the larger of the two scales, so 1.10 - 0.1 is 1.00 and not 1.
    EXPECT_EQ(d("1.1") + d("2.22"), d("3.32"));
    EXPECT_EQ(d("1.10") - d("0.1"), d("1.00"));
    EXPECT_EQ(d("0.1") - d("0.35"), d("-0.25"));
    // A product adds the scales: 1 + 2 = 3 here, and -2 + 2 = 0 for 1E+2 * 0.01.
    EXPECT_EQ(d("1.5") * d("-0.25"), d("-0.375"));
    EXPECT_EQ(d("1E+2") + d("1"), d("101"));
    EXPECT_EQ(d("1E+2") * d("0.01"), d("1"));
    EXPECT_EQ(-d("2.50"), d("-2.50"));
    EXPECT_EQ(d("-2.50").abs(), d("2.50"));
    EXPECT_EQ(d("-2.50").signum(), -1);
    EXPECT_EQ(d("0.00").signum(), 0);
    EXPECT_TRUE(d("0.00").isZero());
    // The scales would add up to one more than an int32_t can hold, which must raise instead of
    // wrapping to a negative scale.
    EXPECT_THROW(Decimal(BigInt(1), std::numeric_limits<int32_t>::max()).multiply(Decimal(BigInt(1), 1)),
                 ArithmeticException);
}

TEST(Decimal, Divide) {
    using RM = RoundingMode;
    EXPECT_EQ(d("1").divide(d("3"), 8, RM::HALF_UP), d("0.33333333"));
    EXPECT_EQ(d("2").divide(d("3"), 8, RM::HALF_UP), d("0.66666667"));
    EXPECT_EQ(d("2").divide(d("3"), 8, RM::DOWN), d("0.66666666"));
    // The quotient is negative, so FLOOR goes away from zero to ...67 and CEILING in the next line
    // goes towards zero to ...66.
    EXPECT_EQ(d("-2").divide(d("3"), 8, RM::FLOOR), d("-0.66666667"));
    EXPECT_EQ(d("2").divide(d("-3"), 8, RM::CEILING), d("-0.66666666"));
    EXPECT_EQ(d("10").divide(d("4"), 0, RM::HALF_EVEN), d("2"));
    EXPECT_EQ(d("1").divide(d("8"), 3, RM::UNNECESSARY), d("0.125"));
    EXPECT_EQ(d("1.23456").divide(d("1"), 2, RM::HALF_UP), d("1.23"));
    EXPECT_EQ(d("0").divide(d("5"), 2, RM::HALF_UP), d("0.00"));
    // The quotient is 10^-1800, far below one unit of scale 2: UP still yields 0.01 and HALF_UP
    // yields 0.00.
    EXPECT_EQ(d("1E-900").divide(d("1E+900"), 2, RM::UP), d("0.01"));
    EXPECT_EQ(d("1E-900").divide(d("1E+900"), 2, RM::HALF_UP), d("0.00"));
    EXPECT_THROW(d("1").divide(d("3"), 8, RM::UNNECESSARY), ArithmeticException);
    // A zero divisor raises whatever its scale is, and also when the dividend is zero.
    EXPECT_THROW(d("1").divide(d("0.00"), 8, RM::HALF_UP), ArithmeticException);
    EXPECT_THROW(d("0").divide(d("0"), 8, RM::HALF_UP), ArithmeticException);
    EXPECT_THROW(d("1").divide(d("3"), std::numeric_limits<int32_t>::max(), RM::HALF_UP), ArithmeticException);
}

TEST(Decimal, DoubleValueIsCorrectlyRounded) {
    EXPECT_EQ(d("0.1").doubleValue(), 0.1);
    EXPECT_EQ(d("-1.5").doubleValue(), -1.5);
    EXPECT_EQ(d("1E+8").doubleValue(), 1e8);
    // 2^53 + 1 is an exact tie: to even, down.
    EXPECT_EQ(d("9007199254740993").doubleValue(), 9007199254740992.0);
    // Just above the tie must go up; scaling the integer through double would not.
    EXPECT_EQ(d("9007199254740993.0000000000000000001").doubleValue(), 9007199254740994.0);
    // Lies just below the smallest normal double, so the result is subnormal and has to be rounded
    // at reduced precision.
    EXPECT_EQ(d("2.2250738585072011e-308").doubleValue(), 2.2250738585072011e-308);
    // Beyond the range of a double the conversion gives infinity and does not raise.
    EXPECT_EQ(Decimal(BigInt(1), -400).doubleValue(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(d("0.00").doubleValue(), 0.0);
}

TEST(Decimal, IntegerConversions) {
    // Fraction digits are accepted as long as they are all zero.
    EXPECT_EQ(d("123.000").longValueExact(), 123);
    EXPECT_EQ(d("9223372036854775807").longValueExact(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(d("-9223372036854775808").longValueExact(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(d("9.2E+18").longValueExact(), 9200000000000000000LL);
    // Zero fits whatever its scale, so the size check must not judge by the exponent alone.
    EXPECT_EQ(d("0E+30").longValueExact(), 0);
    EXPECT_THROW(d("1.5").longValueExact(), ArithmeticException);
    EXPECT_THROW(d("9223372036854775808").longValueExact(), ArithmeticException);
    EXPECT_THROW(d("1E+19").longValueExact(), ArithmeticException);
    // One value is a tiny fraction and the next a number of a million digits; both raise.
    EXPECT_THROW(Decimal(BigInt(1), 1000000).longValueExact(), ArithmeticException);
    EXPECT_THROW(Decimal(BigInt(1), -1000000).longValueExact(), ArithmeticException);

    // toBigInt drops the fraction towards zero, so -1.9 gives -1 and not -2.
    EXPECT_EQ(d("1.9").toBigInt(), BigInt(1));
    EXPECT_EQ(d("-1.9").toBigInt(), BigInt(-1));
    EXPECT_EQ(d("1E+30").toBigInt(), BigInt("1000000000000000000000000000000"));
    EXPECT_EQ(Decimal(BigInt(5), 1000000).toBigInt(), BigInt(0));
}

TEST(Decimal, PrecisionCountsDigitsAtEveryPowerOfTen) {
    EXPECT_EQ(d("0").precision(), 1);
    EXPECT_EQ(d("-123.45").precision(), 5);
    // At each step p is 10^k, so p - 1 is the largest number of k digits and p the smallest of k +
    // 1. A digit count estimated from the bit length would slip exactly at these borders.
    BigInt p = 1;
    for (int k = 1; k <= 1200; ++k) {
        p *= 10;
        ASSERT_EQ(Decimal(p - 1, 0).precision(), k) << k;
        ASSERT_EQ(Decimal(-p, 0).precision(), k + 1) << k;
    }
}

}  // namespace
}  // namespace velmora
