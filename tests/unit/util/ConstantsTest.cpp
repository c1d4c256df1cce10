/*
 * Pins the exact value and scale of the shared decimal constants, since equality between decimals
 * also compares the scale.
 */
#include <gtest/gtest.h>

#include "velmora/util/Constants.h"

namespace velmora {
namespace {

TEST(Constants, AmountsHaveTheirExactValueAndScale) {
    EXPECT_EQ(Constants::getMINIMUM_FEE(), Decimal::of(1, 2));
    EXPECT_EQ(Constants::getMINIMUM_FEE().toString(), "0.01");
    EXPECT_EQ(Constants::getMINIMUM_AMOUNT(), Decimal::of(1, 1));

    const Decimal& max = Constants::getMAX_SUPPLY();
    EXPECT_EQ(max, Decimal::of(1, -8));
    EXPECT_EQ(max.toString(), "1E+8");
    EXPECT_EQ(max.toPlainString(), "100000000");
    // The same amount at scale 0 matches through compareTo only: 1 at scale -8 and 100000000 at
    // scale 0 differ under ==.
    EXPECT_EQ(max.compareTo(Decimal::of(100000000)), 0);

    EXPECT_EQ(Constants::getAPP_BIG_DECIMAL(), Decimal());
    EXPECT_EQ(Constants::getAPP_BIG_DECIMAL().toString(), "0");
    // Compares addresses, so both getters must hand out the same object.
    EXPECT_EQ(&Constants::getDEFAULT_WALLET_BALANCE(), &Constants::getAPP_BIG_DECIMAL());

    EXPECT_EQ(Constants::getBIG_DECIMAL_ROUND().precision, 16);
    EXPECT_EQ(Constants::getBIG_DECIMAL_ROUND().roundingMode, RoundingMode::HALF_EVEN);
}

}  // namespace
}  // namespace velmora
