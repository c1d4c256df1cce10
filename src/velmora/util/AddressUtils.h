#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmora/util/Bytes.h"

namespace velmora {

// Account addresses: "0x" and 40 hex digits, lowercase canonical, checksum (mixed-case) and uppercase accepted.
class AddressUtils {
public:
    // "0x" + lowercase hex of the first 20 bytes of the digest (zero-filled when shorter).
    static std::string bytesToAddress(ByteSpan digest);
    // The text without one leading lowercase "0x".
    static std::string_view removePrefix(std::string_view text);
    static std::string toChecksumAddress(std::string_view address);
    static bool isChecksumValid(std::string_view text);
    // Lowercase, checksum, uppercase and the text itself, without repeats; only the text for a non-address.
    static std::vector<std::string> spellings(std::string_view text);
};

}  // namespace velmora
