#pragma once

#include <cstddef>

#include "velmora/util/Bytes.h"

namespace velmora {

// Where fresh random bytes for seed phrases come from. The process uses secure(); tests pass fixed bytes.
class EntropySource {
public:
    virtual ~EntropySource() = default;

    // `count` fresh bytes; throws when the source cannot deliver them.
    virtual Bytes draw(std::size_t count) const = 0;

    // The platform's cryptographically secure generator (OpenSSL RAND_bytes); safe on any thread.
    static const EntropySource& secure();

protected:
    EntropySource() = default;
    EntropySource(const EntropySource&) = default;
    EntropySource& operator=(const EntropySource&) = default;
};

}  // namespace velmora
