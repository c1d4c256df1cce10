#pragma once

#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

// Turns a seed phrase and a passphrase into the 64-byte seed of the key tree. Stateless; safe on any thread.
class SeedCalculator {
public:
    // PBKDF2-HMAC-SHA-512 (2,048 rounds, 64 bytes) over the NFKD form of the phrase, salted with the system's
    // constant followed by the NFKD form of the passphrase. The phrase is not checked here; callers check it.
    Bytes calculateSeed(std::string_view seedPhrase, std::string_view passwordPhrase = {}) const;

    // The Unicode NFKD form of UTF-8 text, as UTF-8; ill-formed sequences read as U+FFFD.
    static std::string normalizeNfkd(std::string_view utf8);
};

}  // namespace velmora
