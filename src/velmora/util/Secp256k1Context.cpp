#include "velmora/util/Secp256k1Context.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace velmora {

namespace {

secp256k1_context* create() {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (ctx == nullptr) throw std::runtime_error("cannot create the secp256k1 context");
    // Blinding against side channels; the signatures themselves stay deterministic.
    std::array<unsigned char, 32> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1 ||
        secp256k1_context_randomize(ctx, seed.data()) != 1) {
        secp256k1_context_destroy(ctx);
        throw std::runtime_error("cannot randomise the secp256k1 context");
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    return ctx;
}

}  // namespace

const secp256k1_context* Secp256k1Context::get() {
    // Never destroyed: other static objects may still sign or verify during process exit.
    static const secp256k1_context* const context = create();
    return context;
}

}  // namespace velmora
