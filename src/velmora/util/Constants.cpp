/*
 * Builds each coin amount once, in a function-local static, so no amount depends on initialization
 * order across source files.
 */
#include "velmora/util/Constants.h"

namespace velmora {

namespace {

// Rounded to the decimal64 context, brought to 8 fractional digits (exactly), trailing zeros dropped.
Decimal computed(const Decimal& start) {
    // UNNECESSARY throws if 8 fractional digits would lose anything. For 100000000 the unscaled
    // value becomes 10^16 at scale 8, and stripping its 16 zeros leaves 1 at scale -8.
    return start.round(Constants::getBIG_DECIMAL_ROUND()).setScale(8, RoundingMode::UNNECESSARY).stripTrailingZeros();
}

}  // namespace

const MathContext& Constants::getBIG_DECIMAL_ROUND() {
    static const MathContext value{16, RoundingMode::HALF_EVEN};
    return value;
}

const Decimal& Constants::getMINIMUM_FEE() {
    static const Decimal value = Decimal::parse("0.01");
    return value;
}

const Decimal& Constants::getMINIMUM_AMOUNT() {
    static const Decimal value = Decimal::parse("0.1");
    return value;
}

const Decimal& Constants::getMAX_SUPPLY() {
    static const Decimal value = computed(Decimal::of(100000000));
    return value;
}

const Decimal& Constants::getAPP_BIG_DECIMAL() {
    static const Decimal value = computed(Decimal::of(0));
    return value;
}

const Decimal& Constants::getDEFAULT_WALLET_BALANCE() { return getAPP_BIG_DECIMAL(); }

}  // namespace velmora
