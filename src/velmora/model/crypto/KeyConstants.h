#pragma once

#include <string_view>

namespace velmora {

// Constants that tie the node's key tree to this system: seeds and keys differ from those other wallets derive
// from the same phrase.
struct KeyConstants {
    // Salt prefix of the seed calculation and HMAC key of the root key.
    static constexpr std::string_view SEED_KEY = "~-Quorvax-Ledgerline-~";
};

static_assert(KeyConstants::SEED_KEY.size() == 22);

}  // namespace velmora
