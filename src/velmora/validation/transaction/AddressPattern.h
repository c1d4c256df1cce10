#pragma once

#include <string_view>

namespace velmora {

// The account address form "^0x[0-9a-fA-F]{40}$": a lowercase "0x" and 40 hex digits of either case.
class AddressPattern {
public:
    AddressPattern() = delete;

    static bool matches(std::string_view text) {
        if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
        for (std::size_t i = 2; i < text.size(); ++i) {
            if (!isHexDigit(text[i])) return false;
        }
        return true;
    }

    static bool isHexDigit(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
};

}  // namespace velmora
