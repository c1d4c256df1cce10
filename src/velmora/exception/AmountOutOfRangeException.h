#pragma once

#include "velmora/util/Decimal.h"

namespace velmora {

// A coin amount whose 10^-8 units do not fit the signed 64 bits of a transaction's preimage. Refused as
// the client's error ("Amount out of range"), never as a failure of the node.
class AmountOutOfRangeException : public ArithmeticException {
public:
    static constexpr const char* MESSAGE = "Amount out of range";
    AmountOutOfRangeException();
};

}  // namespace velmora
