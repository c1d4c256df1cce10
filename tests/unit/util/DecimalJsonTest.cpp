/*
 * Checks that decimals and big integers become JSON numbers with their exact digits and scale, and
 * that absent optionals become null.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmora/util/Constants.h"
#include "velmora/util/DecimalJson.h"

namespace velmora {
namespace {

TEST(DecimalJson, WritesTheScientificTextAtTheValuesOwnScale) {
    struct Case {
        Decimal value;
        const char* written;
    };
    // The exponent form starts when the scale is negative or the leading digit stands below 10^-6.
    // 99 at scale 8 leads at 10^-7 and gives 9.9E-7, while 100 at scale 8 leads at 10^-6 and stays
    // 0.00000100.
    const Case cases[] = {
        {Decimal::parse("12.50000000"), "12.50000000"},  // a stored amount keeps its eight digits
        {Decimal::parse("0.01000000"), "0.01000000"},
        {Decimal::of(0, 8), "0E-8"},  // a stored zero
        {Decimal::of(0), "0"},        // a computed zero of scale 0
        {Decimal::of(1, 8), "1E-8"},
        {Decimal::of(99, 8), "9.9E-7"},
        {Decimal::of(10, 8), "1.0E-7"},
        {Decimal::of(100, 8), "0.00000100"},  // adjusted exponent -6 stays positional
        {Constants::getMAX_SUPPLY(), "1E+8"},
        {Decimal::of(0, 4), "0.0000"},  // a throughput of nothing keeps four digits
        {Decimal::parse("-79.98000000"), "-79.98000000"},
        {Decimal::parse("123456789012345678901234567890.12345678"), "123456789012345678901234567890.12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const Json json = DecimalJson::number(c.value);
        ASSERT_TRUE(json.isNumber());
        EXPECT_EQ(json.write(), c.written);
        // Reads the number back through its text, because a double in between would lose the scale
        // and many digits of the longest case.
        EXPECT_EQ(Decimal::parse(Json::parse(json.write()).numberText()), c.value) << "reads back, scale and all";
    }
}

TEST(DecimalJson, WritesBigIntegersWithEveryDigitAndAbsentValuesAsNull) {
    // Too large for 64 bits, so a detour through a native integer would show up as wrong digits.
    const BigInt tenTo38 = BigInt("100000000000000000000000000000000000000");
    EXPECT_EQ(DecimalJson::number(tenTo38).write(), "100000000000000000000000000000000000000");
    EXPECT_EQ(DecimalJson::number(BigInt(0)).write(), "0");
    // The empty optionals are typed so that the overload for each kind is the one called.
    EXPECT_EQ(DecimalJson::numberOrNull(std::optional<BigInt>()).write(), "null");
    EXPECT_EQ(DecimalJson::numberOrNull(std::optional<Decimal>()).write(), "null");
    EXPECT_EQ(DecimalJson::numberOrNull(std::optional<Decimal>(Decimal::of(5, 1))).write(), "0.5");
}

}  // namespace
}  // namespace velmora
