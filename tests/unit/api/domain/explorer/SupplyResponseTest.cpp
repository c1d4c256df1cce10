/*
 * Checks the plain text form of supply figures against a table of decimals and expected strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/api/domain/explorer/SupplyResponse.h"
#include "velmora/util/Constants.h"

namespace velmora::test {
namespace {

TEST(SupplyPlain, DropsFractionZerosAndNeverWritesAnExponent) {
    // Only zeros after the point may go: 22500000.00000000 keeps its integer zeros, where
    // stripping all trailing zeros would leave 225 with an exponent. 0E-8 is a zero with scale 8
    // and prints as "0".
    const std::vector<std::pair<Decimal, std::string>> cases = {
        {Constants::getMAX_SUPPLY(), "100000000"},
        {Decimal::parse("12345.60000000"), "12345.6"},
        {Decimal::parse("1.50000000"), "1.5"},
        {Decimal::parse("0E-8"), "0"},
        {Decimal::parse("0"), "0"},
        {Decimal::parse("-2.00000000"), "-2"},
        {Decimal::parse("0.00000001"), "0.00000001"},
        {Decimal::parse("22500000.00000000"), "22500000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(SupplyResponse::plain(value), text) << value.toString();
}

}  // namespace
}  // namespace velmora::test
