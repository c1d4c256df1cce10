/*
 * Builds the default genesis amounts, each once on first use, and hands out references that stay
 * valid until the process ends.
 */
#include "velmora/component/core/genesis/GenesisDefaults.h"

namespace velmora {

namespace {

// Scale 8 fixes the text form too: 1000000 becomes 1000000.00000000.
Decimal coins(int64_t whole) { return Decimal::of(whole).setScale(8); }

}  // namespace

// Initialisation of a local static is thread-safe, so any thread may make the first call.
const Decimal& GenesisDefaults::getTREASURY_BASE_BALANCE() {
    static const Decimal v = coins(77'500'000);
    return v;
}
const Decimal& GenesisDefaults::getFOUNDER_ALLOCATION() {
    static const Decimal v = coins(7'500'000);
    return v;
}
const Decimal& GenesisDefaults::getDISTRIBUTION_ALLOCATION() {
    static const Decimal v = coins(12'000'000);
    return v;
}
const Decimal& GenesisDefaults::getANCHOR_ACCOUNT_BALANCE() {
    static const Decimal v = coins(1'000'000);
    return v;
}
// The three accounts share one amount, so changing the anchor balance changes them all.
const Decimal& GenesisDefaults::getFIRST_ACCOUNT_BALANCE() { return getANCHOR_ACCOUNT_BALANCE(); }
const Decimal& GenesisDefaults::getSECOND_ACCOUNT_BALANCE() { return getANCHOR_ACCOUNT_BALANCE(); }
const Decimal& GenesisDefaults::getTHIRD_ACCOUNT_BALANCE() { return getANCHOR_ACCOUNT_BALANCE(); }

}  // namespace velmora
