/*
 * Supplies random bytes from OpenSSL through a single shared, stateless instance.
 */
#include "velmora/component/seed/EntropySource.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace velmora {

namespace {

class SecureEntropySource final : public EntropySource {
public:
    Bytes draw(std::size_t count) const override {
        // RAND_bytes takes its length as an int, so a larger count would not survive the cast.
        if (count > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("too many random bytes requested");
        Bytes out(count);
        // Only 1 means success; otherwise the buffer is discarded and never returned.
        if (count != 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
            throw std::runtime_error("the secure random source failed");
        }
        return out;
    }
};

}  // namespace

const EntropySource& EntropySource::secure() {
    static const SecureEntropySource source;
    return source;
}

}  // namespace velmora
