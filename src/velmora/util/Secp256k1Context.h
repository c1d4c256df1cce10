#pragma once

#include <secp256k1.h>

namespace velmora {

// The one secp256k1 context of the process: created and randomised once on first use, then only read, so any
// thread may use it.
class Secp256k1Context {
public:
    static const secp256k1_context* get();
};

}  // namespace velmora
