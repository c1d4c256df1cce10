#pragma once

#include "velmora/util/Decimal.h"

namespace velmora {

// The chain's fixed coin amounts. Immutable, created on first use.
class Constants {
public:
    Constants() = delete;

    static const Decimal& getMINIMUM_FEE();             // 0.01
    static const Decimal& getMINIMUM_AMOUNT();          // 0.1
    static const Decimal& getMAX_SUPPLY();              // 1E+8 (unscaled 1, scale -8)
    static const Decimal& getAPP_BIG_DECIMAL();         // 0, scale 0
    static const Decimal& getDEFAULT_WALLET_BALANCE();  // the same value as getAPP_BIG_DECIMAL()
    static const MathContext& getBIG_DECIMAL_ROUND();   // 16 digits, half-even
};

}  // namespace velmora
