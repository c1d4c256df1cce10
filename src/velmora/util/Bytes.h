#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// The byte array of every preimage, digest, key and wire field.
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmora
