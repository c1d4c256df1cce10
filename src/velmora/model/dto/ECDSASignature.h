#pragma once

#include <optional>
#include <string>

#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// The (r, s) pair of a secp256k1 ECDSA signature and its DER form.
class ECDSASignature {
public:
    BigInt r;
    BigInt s;

    ECDSASignature(BigInt r, BigInt s);

    // A definite-length SEQUENCE whose first two elements are minimally encoded INTEGERs, read as unsigned
    // magnitudes; bytes after the sequence and further elements are ignored. Empty on any malformation.
    static std::optional<ECDSASignature> decodeFromDER(ByteSpan der);

    // Minimal DER of (r, s); r and s must be non-negative.
    Bytes encode() const;
    std::string toString() const;

    bool operator==(const ECDSASignature& other) const = default;
};

}  // namespace velmora
