#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// The token fields inside a token transaction's preimage: the op byte, then tokenId, symbol, name
// (each length-prefixed), decimals, then cap, amount and recipient as length-prefixed texts (amounts in
// canonical decimal), absent values as empty texts. Lengths are signed 32-bit big-endian byte counts.
class TokenPayload {
public:
    TokenPayload() = delete;

    static Bytes bytes(int8_t op, std::string_view tokenId, std::string_view symbol, std::string_view name,
                       int32_t decimals, const std::optional<BigInt>& cap, const std::optional<BigInt>& amount,
                       const std::optional<std::string>& recipient);
    // The same bytes appended to `out`.
    static void appendTo(Bytes& out, int8_t op, std::string_view tokenId, std::string_view symbol,
                         std::string_view name, int32_t decimals, const std::optional<BigInt>& cap,
                         const std::optional<BigInt>& amount, const std::optional<std::string>& recipient);
};

}  // namespace velmora
