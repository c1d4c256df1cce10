#pragma once

#include <optional>
#include <string>

#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// A secp256k1 key: a full key pair or a public key alone. Immutable; safe to share between threads.
class ECKey {
public:
    // Private-key form: d = the bytes as an unsigned big-endian integer (any length).
    explicit ECKey(ByteSpan privateKey);
    // Private-key form when isPrivate, else a public-only key whose bytes are kept unchanged and unchecked.
    ECKey(ByteSpan bytes, bool isPrivate);
    // Child form: d = (childBytes + parent.d) mod n. Throws std::logic_error when the parent has no private scalar.
    ECKey(ByteSpan childBytes, const ECKey& parent);

    const Bytes& getPublic() const;
    // d as exactly 32 big-endian bytes; empty when there is no private scalar.
    Bytes getPrivate() const;
    bool isPrivateEmpty() const;
    std::string getAddress() const;

    // DER signature of the digest (RFC 6979 nonce, low-s). Throws std::logic_error without a private scalar and
    // std::invalid_argument for a scalar of 0 or of n or more.
    Bytes sign(ByteSpan hash) const;
    // Never throws; false for every malformed key or signature and for high-s.
    bool verify(ByteSpan hash, ByteSpan der) const;

    // The group order n.
    static const BigInt& curveOrder();

private:
    void derivePublic();

    std::optional<BigInt> private_;
    Bytes public_;
};

}  // namespace velmora
