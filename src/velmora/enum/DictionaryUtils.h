#pragma once

#include <cstdint>
#include <ranges>
#include <stdexcept>

#include "velmora/enum/Dictionary.h"

namespace velmora {

class DictionaryUtils {
public:
    DictionaryUtils() = delete;

    // The first of `values` (in their order) whose id is `id`; std::logic_error "Type ID not found"
    // when none has it.
    template <std::ranges::input_range Values>
    requires DictionaryValue<std::ranges::range_value_t<Values>>
    static std::ranges::range_value_t<Values> valueOf(const Values& values, int32_t id) {
        for (const auto& value : values) {
            if (static_cast<int32_t>(value.getId()) == id) return value;
        }
        throw std::logic_error("Type ID not found");
    }

    // Same, over T::values() (the enumeration's values in declaration order).
    template <typename T>
    requires requires { T::values(); }
    static T valueOf(int32_t id) {
        for (const auto& value : T::values()) {
            const T candidate(value);
            if (static_cast<int32_t>(candidate.getId()) == id) return candidate;
        }
        throw std::logic_error("Type ID not found");
    }
};

}  // namespace velmora
