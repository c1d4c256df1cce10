#pragma once

#include <concepts>
#include <cstdint>

namespace velmora {

// Base of enumerations whose values travel as numeric ids rather than by name.
// The id is unique within its enumeration.
class Dictionary {
public:
    virtual ~Dictionary() = default;
    virtual int32_t getId() const = 0;

protected:
    Dictionary() = default;
    Dictionary(const Dictionary&) = default;
    Dictionary& operator=(const Dictionary&) = default;
};

// Anything that has an id the way a Dictionary does (a Dictionary subclass or a plain value type).
template <typename T>
concept DictionaryValue = requires(const T& value) {
    { value.getId() } -> std::convertible_to<int32_t>;
};

}  // namespace velmora
