#pragma once

#include <optional>

#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// secp256k1 ECDSA as the system signs and checks: the message is the integer of its leftmost 256 bits, the
// nonce is RFC 6979 and signatures are low-s, in DER. Everything above it (keys, signature records, the Base64
// entry points) goes through here. Stateless; safe on any thread.
class Ecdsa {
public:
    struct Signature {
        BigInt r;
        BigInt s;
    };

    // The group order n.
    static const BigInt& curveOrder();
    // The bytes as an unsigned big-endian integer (any length; empty is 0).
    static BigInt fromBytes(ByteSpan bytes);
    // The low 32 bytes of a non-negative value, big-endian.
    static Bytes scalarBytes(const BigInt& value);
    // The compressed public key of d mod n; the single byte 0x00 (the point at infinity) when that is 0.
    static Bytes publicKeyOf(const BigInt& privateKey);
    // DER signature of the message. std::invalid_argument for a scalar of 0 or of n or more.
    static Bytes sign(ByteSpan hash, const BigInt& privateKey);
    // Never throws; false for every malformed key or signature and for high-s. Compressed, uncompressed and
    // hybrid key encodings; the point must be on the curve.
    static bool verify(ByteSpan hash, ByteSpan der, ByteSpan publicKey);

    // A definite-length SEQUENCE whose first two elements are minimally encoded INTEGERs, read as unsigned
    // magnitudes; bytes after the sequence and further elements are ignored. Empty on any malformation.
    static std::optional<Signature> decodeDer(ByteSpan der);
    // Minimal DER of (r, s); r and s must be non-negative.
    static Bytes encodeDer(const BigInt& r, const BigInt& s);
};

}  // namespace velmora
