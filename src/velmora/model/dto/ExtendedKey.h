#pragma once

#include <cstdint>

#include "velmora/model/dto/ECKey.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// One node of the key tree: a key pair and the chain code its children are derived from. Immutable; safe to
// share between threads. It has no text form: it holds a private key.
class ExtendedKey {
public:
    static constexpr uint32_t HARDENED_FLAG = 0x80000000u;

    // The root key of a seed: HMAC-SHA-512 keyed with the system's constant; the left half is the private key,
    // taken as it is, the right half the chain code.
    static ExtendedKey root(ByteSpan seed);

    // The child at `index`, hardened when bit 31 is set. No child is refused. Throws std::logic_error when this
    // key has no private part.
    ExtendedKey getChild(uint32_t index) const;
    ExtendedKey derive(uint32_t index) const { return getChild(index); }

    // The first four bytes, big-endian, of RIPEMD-160(SHA-256(compressed public key)).
    int32_t getFingerprint() const;

    uint32_t getSequence() const { return sequence_; }
    int32_t getDepth() const { return depth_; }
    int32_t getParentFingerprint() const { return parentFingerprint_; }
    const Bytes& getChainCode() const { return chainCode_; }
    const ECKey& getEcKey() const { return ecKey_; }

    ~ExtendedKey();
    ExtendedKey(const ExtendedKey&) = default;
    ExtendedKey& operator=(const ExtendedKey&) = default;
    ExtendedKey(ExtendedKey&&) = default;
    ExtendedKey& operator=(ExtendedKey&&) = default;

private:
    ExtendedKey(uint32_t sequence, int32_t depth, int32_t parentFingerprint, Bytes chainCode, ECKey ecKey);

    uint32_t sequence_;
    int32_t depth_;
    int32_t parentFingerprint_;
    Bytes chainCode_;
    ECKey ecKey_;
};

}  // namespace velmora
