/*
 * Passes the fixed MESSAGE to ArithmeticException, so throwers supply no text.
 */
#include "velmora/exception/AmountOutOfRangeException.h"

namespace velmora {

AmountOutOfRangeException::AmountOutOfRangeException() : ArithmeticException(MESSAGE) {}

}  // namespace velmora
