#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "velmora/util/BigInt.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// Hash values of message fields, combined the usual way: each step multiplies the running value by 31
// and adds the next field's hash.
class MessageHash {
public:
    MessageHash() = delete;

    static void mix(std::size_t& h, std::size_t fieldHash) noexcept { h = h * 31 + fieldHash; }

    template <class T>
    static std::size_t of(const T& value) {
        if constexpr (std::is_same_v<T, BigInt>) {
            return ofBigInt(value);
        } else {
            return std::hash<T>{}(value);
        }
    }
    template <class T>
    static std::size_t of(const std::optional<T>& value) {
        return value ? of(*value) : 0;
    }

    static std::size_t ofBigInt(const BigInt& value) {
        std::size_t h = static_cast<std::size_t>(value.sign() + 1);
        for (const BigInt::Limb limb : value.limbs()) mix(h, static_cast<std::size_t>(limb));
        return h;
    }
};

}  // namespace velmora
