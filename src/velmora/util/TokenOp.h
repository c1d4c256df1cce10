#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The five token operation codes (signed 8-bit on the wire, in storage and in preimages).
class TokenOp {
public:
    TokenOp() = delete;

    static constexpr int8_t CREATE = 0;
    static constexpr int8_t MINT = 1;
    static constexpr int8_t BURN = 2;
    static constexpr int8_t SETCAP = 3;
    static constexpr int8_t TRANSFER = 4;

    // "CREATE" .. "TRANSFER"; any other code gives "UNKNOWN(<code>)". Never fails.
    static std::string name(int8_t op);
};

}  // namespace velmora
