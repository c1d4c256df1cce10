#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/model/dto/ExtendedKey.h"

namespace velmora {

// Finds the key at a textual path such as "m/0/0/0" below a root key: one to three levels, each a decimal child
// index with an optional "h" for a hardened child. Stateless; safe on any thread.
class DerivationKeysHelper {
public:
    static constexpr std::string_view DEFAULT_DERIVATION_KEY = "m/0/0/0";
    static constexpr std::string_view PATH_SEPARATOR = "/";
    static constexpr std::string_view HARDENED_MARKER = "h";
    static constexpr uint32_t HARDENED_FLAG = 0x80000000u;
    static constexpr int ACCOUNT_LEVEL = 1;
    static constexpr int WALLET_LEVEL = 2;
    static constexpr int ADDRESS_LEVEL = 3;

    // The key at `derivationPath` below `rootKey`. Throws std::invalid_argument "Invalid derivation path" when
    // the path is malformed (a run of several "/" included), and std::invalid_argument "Invalid child index"
    // when a level's number exceeds 2147483647.
    ExtendedKey derive(const ExtendedKey& rootKey, std::string_view derivationPath) const;
};

}  // namespace velmora
