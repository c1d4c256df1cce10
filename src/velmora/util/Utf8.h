#pragma once

#include <string_view>

namespace velmora {

class Utf8 {
public:
    Utf8() = delete;

    // Strict UTF-8, the only text the JSON reader and writer take: no overlong forms, no surrogates (also not
    // the one a lone "\udc00" escape decodes to), nothing above U+10FFFF.
    static bool isValid(std::string_view text);
};

}  // namespace velmora
