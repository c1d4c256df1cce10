#pragma once

#include <boost/multiprecision/cpp_int.hpp>

namespace velmora {

// Signed arbitrary-precision integer: token amounts reach 39 digits and decimals are unscaled into it.
using BigInt = boost::multiprecision::cpp_int;

}  // namespace velmora
