#pragma once

#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

// Standard Base64 (RFC 4648 alphabet, "=" fill). Decoding accepts text with or without the fill and throws
// std::invalid_argument for an illegal character or a malformed final unit.
class Base64 {
public:
    static std::string encode(ByteSpan data);
    static Bytes decode(std::string_view text);
};

}  // namespace velmora
