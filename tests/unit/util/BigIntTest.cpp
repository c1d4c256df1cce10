/*
 * Checks arbitrary-precision integers against literal values, with operands on both sides of the
 * 64-bit limits and of the switch from in-place to heap storage. The table-driven tests use
 * SCOPED_TRACE to name the failing row. Many operands enter as text and many results are compared
 * as text, so a fault in parsing or in str can show up as a failure in the other tests too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velmora/util/BigInt.h"

namespace velmora {
namespace {

BigInt big(const char* text) { return BigInt(std::string_view(text)); }

// 2^200 takes 201 bits, so four 64-bit limbs or 26 bytes.
const char* const kTwoTo200 = "1606938044258990275541962092341162602522202993782792835301376";

TEST(BigInt, ReadsTheEngineTextFormsAndWritesDecimal) {
    struct Case {
        const char* text;
        const char* str;
        int sign;
    };
    // Minus zero becomes plain zero with sign 0. The prefix picks the base: 0x1f is 16 + 15 = 31
    // and 017 is 8 + 7 = 15.
    const Case cases[] = {
        {"0", "0", 0},
        {"-0", "0", 0},
        {"-42", "-42", -1},
        {"123456789012345678901234567890123456789", "123456789012345678901234567890123456789", 1},
        {"-999999999999999999999999999999999999999", "-999999999999999999999999999999999999999", -1},
        {"340282366920938463463374607431768211456", "340282366920938463463374607431768211456", 1},  // 2^128
        {"0x1f", "31", 1},
        {"017", "15", 1},  // a leading 0 is octal: Decimal strips leading zeros for this reason
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const BigInt v = big(c.text);
        EXPECT_EQ(v.str(), c.str);
        EXPECT_EQ(v.sign(), c.sign);
        EXPECT_EQ(v.isZero(), c.sign == 0);
    }
    // A single leading minus is accepted, but a leading plus is refused.
    for (const char* bad : {"12a", "1.5", "--1", "+42"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(big(bad), std::runtime_error);
    }
}

TEST(BigInt, ArithmeticMatchesKnownValuesAcrossTheSmallValueLimit) {
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
        const char* product;
        const char* quotient;   // truncated toward zero
        const char* remainder;  // the dividend's sign
    };
    // Each row satisfies quotient * b + remainder = a: for -7 and 2 that is -3 * 2 - 1 = -7. The
    // row with divisor -2^64 divides 2^200 + 12345, so the quotient is -2^136 and the remainder is
    // 12345.
    const Case cases[] = {
        {"0", "7", "7", "-7", "0", "0", "0"},
        {"-7", "2", "-5", "-9", "-14", "-3", "-1"},
        {"7", "-2", "5", "9", "-14", "-3", "1"},
        {"999999999999999999999999999999999999999", "340282366920938463463374607431768211455",
         "1340282366920938463463374607431768211454", "659717633079061536536625392568231788544",
         "340282366920938463463374607431768211454659717633079061536536625392568231788545", "2",
         "319435266158123073073250785136463577089"},
        {"1606938044258990275541962092341162602522202993782792835313721", "-18446744073709551616",
         "1606938044258990275541962092341162602522184547038719125762105",
         "1606938044258990275541962092341162602522221440526866544865337",
         "-29642774844752946028434172162224104410437116074403984394328866561615705602523136",
         "-87112285931760246646623899502532662132736", "12345"},
        {"-100000000000000000000000000000000000000", "3", "-99999999999999999999999999999999999997",
         "-100000000000000000000000000000000000003", "-300000000000000000000000000000000000000",
         "-33333333333333333333333333333333333333", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        const BigInt a = big(c.a);
        const BigInt b = big(c.b);
        EXPECT_EQ((a + b).str(), c.sum);
        EXPECT_EQ((a - b).str(), c.difference);
        EXPECT_EQ((a * b).str(), c.product);
        EXPECT_EQ((a / b).str(), c.quotient);
        EXPECT_EQ((a % b).str(), c.remainder);
        EXPECT_EQ((-a).str(), (BigInt(0) - a).str());
        EXPECT_EQ(abs(b), b.sign() < 0 ? -b : b);
        // x is set back to a before each compound operator, so one wrong result can't carry into
        // the next check.
        BigInt x = a;
        x += b;
        EXPECT_EQ(x, big(c.sum));
        x = a;
        x -= b;
        EXPECT_EQ(x, big(c.difference));
        x = a;
        x *= b;
        EXPECT_EQ(x, big(c.product));
        x = a;
        x /= b;
        EXPECT_EQ(x, big(c.quotient));
        x = a;
        x %= b;
        EXPECT_EQ(x, big(c.remainder));
    }
    EXPECT_THROW(BigInt(1) / BigInt(0), std::overflow_error);
}

TEST(BigInt, OrdersValuesOfEverySizeAndSign) {
    // Strictly ascending, so comparing two indices gives the expected order of their values. The
    // entries lie around the limits of int64_t and uint64_t and beyond 128 bits; 2^130 is about
    // 1.36 * 10^39, above the 39 nines.
    const BigInt ascending[] = {-(BigInt(1) << 130),
                                big("-18446744073709551616"),
                                BigInt(std::numeric_limits<int64_t>::min()),
                                BigInt(-1),
                                BigInt(0),
                                BigInt(1),
                                BigInt(std::numeric_limits<int64_t>::max()),
                                BigInt(std::numeric_limits<uint64_t>::max()),
                                big("999999999999999999999999999999999999999"),
                                BigInt(1) << 130};
    const std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(ascending[i].str() + " against " + ascending[j].str());
            EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j);
            EXPECT_EQ(ascending[i] == ascending[j], i == j);
        }
    }
    EXPECT_TRUE(BigInt(-1) < 0);
    EXPECT_TRUE(0 < BigInt(1));
    // An unsigned maximum read as a signed 64-bit number would be -1 and lose this comparison.
    EXPECT_TRUE(BigInt(std::numeric_limits<uint64_t>::max()) > std::numeric_limits<int64_t>::max());
}

TEST(BigInt, ShiftsByWholeAndPartialLimbs) {
    EXPECT_EQ((BigInt(1) << 200).str(), kTwoTo200);
    EXPECT_EQ(big(kTwoTo200) >> 199, BigInt(2));
    EXPECT_EQ(BigInt(3) << 64, big("55340232221128654848"));
    // The value is 3 * 2^64 + 1, so the shift gives 3 * 2 = 6 and drops the low bit.
    EXPECT_EQ(big("55340232221128654849") >> 63, BigInt(6));
    EXPECT_EQ(BigInt(5) >> 3, BigInt(0));
}

TEST(BigInt, ConvertsToInt64ExactlyAndToDouble) {
    struct Case {
        const char* text;
        std::optional<int64_t> exact;
    };
    // int64_t reaches one further below zero than above, so -2^63 converts while 2^63 gives
    // nullopt.
    const Case cases[] = {
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {kTwoTo200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(big(c.text).toInt64(), c.exact);
    }
    EXPECT_EQ((BigInt(1) << 100).toDouble(), 1267650600228229401496703205376.0);
    EXPECT_EQ(big("-9007199254740992").toDouble(), -9007199254740992.0);
    // 10^39 - 1 has more digits than a double holds and rounds to the same double as 1e39.
    EXPECT_EQ(big("999999999999999999999999999999999999999").toDouble(), 1e39);
    EXPECT_EQ(BigInt(0).toDouble(), 0.0);
}

TEST(BigInt, ReadsAndWritesBigEndianMagnitudes) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* value;
        std::vector<uint8_t> written;  // without leading zeros; zero as one 0 byte
    };
    // Leading zero bytes are ignored on reading, as in 1 * 256 + 2 = 258, and empty input is zero.
    // Nine ff bytes are 2^72 - 1, which spills into a second limb; a 1 followed by 25 zero bytes
    // is 2^(25 * 8) = 2^200.
    const Case cases[] = {
        {{}, "0", {0}},
        {{0, 0}, "0", {0}},
        {{0, 0, 1, 2}, "258", {1, 2}},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         "4722366482869645213695",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         kTwoTo200,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const BigInt v = BigInt::fromMagnitude(c.bytes);
        EXPECT_EQ(v.str(), c.value);
        std::vector<uint8_t> out{0x09};  // appends after what is there
        v.appendMagnitude(out);
        std::vector<uint8_t> expected{0x09};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(out, expected);
        std::vector<uint8_t> negative;
        (-v).appendMagnitude(negative);
        EXPECT_EQ(negative, c.written) << "the magnitude of a negative value";
    }
}

TEST(BigInt, ExposesLimbsLeastSignificantFirst) {
    using Limbs = std::vector<BigInt::Limb>;
    const auto limbsOf = [](const BigInt& v) { return Limbs(v.limbs().begin(), v.limbs().end()); };
    // Zero still has one limb, so the list is not empty.
    EXPECT_EQ(limbsOf(BigInt(0)), Limbs{0});
    EXPECT_EQ(limbsOf(BigInt(7)), Limbs{7});
    // 2^64 + 5 splits into 5 and a 1 in the next limb; the negative value gives the same limbs, so
    // the sign has to be read separately.
    EXPECT_EQ(limbsOf(big("18446744073709551621")), (Limbs{5, 1}));
    EXPECT_EQ(limbsOf(big("-18446744073709551621")), (Limbs{5, 1}));
    // 200 = 3 * 64 + 8, so the set bit lies in the fourth limb as 2^8 = 256.
    EXPECT_EQ(limbsOf(BigInt(1) << 200), (Limbs{0, 0, 0, 256}));
}

// Values past the engine's in-place buffer live on the heap: copies, moves and assignments between the two
// kinds must keep every value and free each buffer once.
TEST(BigInt, CopiesMovesAndAssignsSmallAndHeapValues) {
    const BigInt heap = BigInt(1) << 200;
    const BigInt small = BigInt(-12345);
    BigInt a = heap;
    BigInt b = std::move(a);
    EXPECT_EQ(b, heap);
    a = small;  // a moved-from value takes a new one
    EXPECT_EQ(a, small);
    a = b;  // small takes heap
    EXPECT_EQ(a, heap);
    b = small;  // heap takes small
    EXPECT_EQ(b, small);
    b = std::move(a);  // small takes a moved heap value
    EXPECT_EQ(b, heap);
    const BigInt& alias = b;
    // This is a self-assignment: freeing the old buffer before copying from it would destroy the
    // value.
    b = alias;
    EXPECT_EQ(b, heap);
    std::vector<BigInt> values;
    // Nothing is reserved, so push_back reallocates along the way; even indices hold heap values
    // and odd ones small values.
    for (int i = 0; i < 40; ++i) values.push_back(i % 2 == 0 ? heap + i : BigInt(i));  // regrowth moves them
    for (int i = 0; i < 40; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], i % 2 == 0 ? heap + i : BigInt(i));
    // The temporary is a separate object, so the hash must come from the value and not from where
    // it is stored.
    EXPECT_EQ(std::hash<BigInt>{}(BigInt(heap)), std::hash<BigInt>{}(heap));
    EXPECT_EQ(std::hash<BigInt>{}(big("-12345")), std::hash<BigInt>{}(small));
}

}  // namespace
}  // namespace velmora
