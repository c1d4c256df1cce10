#pragma once

// The cpp_int inside a BigInt, for the .cpp files whose arithmetic must inline (BigInt.cpp, Decimal.cpp). A
// header must not include this one: it brings all of boost.multiprecision with it.

#include <boost/multiprecision/cpp_int.hpp>
#include <new>
#include <utility>

#include "velmora/util/BigInt.h"

namespace velmora {

class BigIntEngine {
public:
    using Int = boost::multiprecision::cpp_int;

    static const Int& of(const BigInt& v) noexcept { return *std::launder(reinterpret_cast<const Int*>(v.storage_)); }
    static Int& of(BigInt& v) noexcept { return *std::launder(reinterpret_cast<Int*>(v.storage_)); }

    // A BigInt holding the value `args` construct; cpp_int's own small-value buffer keeps it off the heap.
    template <class... Args>
    static BigInt make(Args&&... args) {
        BigInt out{BigInt::Unset{}};
        try {
            ::new (static_cast<void*>(out.storage_)) Int(std::forward<Args>(args)...);
        } catch (...) {
            ::new (static_cast<void*>(out.storage_)) Int();  // out's destructor needs a value to destroy
            throw;
        }
        return out;
    }
};

}  // namespace velmora
