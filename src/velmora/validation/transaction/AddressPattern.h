#pragma once

#include <algorithm>
#include <string_view>

#include "velmora/util/ByteUtils.h"

namespace velmora {

// The account address form "^0x[0-9a-fA-F]{40}$": a lowercase "0x" and 40 hex digits of either case. Checked by
// hand: it runs on every balance call and every transfer intake.
class AddressPattern {
public:
    AddressPattern() = delete;

    static bool matches(std::string_view text) {
        return text.size() == 42 && text[0] == '0' && text[1] == 'x' &&
               std::all_of(text.begin() + 2, text.end(), ByteUtils::isHexDigit);
    }
};

}  // namespace velmora
