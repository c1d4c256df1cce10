/*
 * Derives a tree of keys from a seed with HMAC-SHA-512. root() hashes the seed, getChild() hashes
 * parent key material plus an index under the parent's chain code; both split the 64-byte digest
 * into 32 bytes for the key and 32 for the next chain code. Buffers holding secret bytes are
 * wrapped in Wiped, declared right after the buffer so that it runs before the buffer is freed,
 * also on an exception.
 */
#include "velmora/model/dto/ExtendedKey.h"

#include <openssl/crypto.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "velmora/model/crypto/KeyConstants.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

// Wipes a secret buffer however the derivation ends.
struct Wiped {
    Bytes& bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Big-endian, as the HMAC input needs: index 0x80000001 is appended as 80 00 00 01.
void appendIndex(Bytes& out, uint32_t index) {
    out.push_back(static_cast<uint8_t>(index >> 24));
    out.push_back(static_cast<uint8_t>(index >> 16));
    out.push_back(static_cast<uint8_t>(index >> 8));
    out.push_back(static_cast<uint8_t>(index));
}

ByteSpan left(const Bytes& digest) { return ByteSpan(digest).first(32); }

Bytes right(const Bytes& digest) {
    const ByteSpan half = ByteSpan(digest).subspan(32, 32);
    return Bytes(half.begin(), half.end());
}

}  // namespace

ExtendedKey::ExtendedKey(uint32_t sequence, int32_t depth, int32_t parentFingerprint, Bytes chainCode, ECKey ecKey)
    : sequence_(sequence),
      depth_(depth),
      parentFingerprint_(parentFingerprint),
      chainCode_(std::move(chainCode)),
      ecKey_(std::move(ecKey)) {}

ExtendedKey::~ExtendedKey() { OPENSSL_cleanse(chainCode_.data(), chainCode_.size()); }

ExtendedKey ExtendedKey::root(ByteSpan seed) {
    Bytes digest = HashUtils::hmacSha512(asBytes(KeyConstants::SEED_KEY), seed);
    const Wiped wipeDigest{digest};
    ECKey key(left(digest));
    // right() copies its half, so the chain code outlives the wiping of digest on return.
    return ExtendedKey(0, 0, 0, right(digest), std::move(key));
}

ExtendedKey ExtendedKey::getChild(uint32_t index) const {
    if (ecKey_.isPrivateEmpty()) {
        throw std::logic_error("Unable to derive a child key. Parent private key is not provided");
    }
    if (depth_ == std::numeric_limits<int32_t>::max()) throw std::overflow_error("key tree too deep");

    Bytes data;
    const Wiped wipeData{data};
    // Both branches fit 33 bytes of key plus 4 of index. Reserving up front avoids a reallocation,
    // which would free a block still holding the private key unwiped.
    data.reserve(37);
    if ((index & HARDENED_FLAG) != 0) {
        Bytes parentPrivate = ecKey_.getPrivate();
        const Wiped wipePrivate{parentPrivate};
        // The zero byte pads the 32-byte scalar to 33 bytes, the length of a compressed public
        // key.
        data.push_back(0x00);
        data.insert(data.end(), parentPrivate.begin(), parentPrivate.end());
    } else {
        const Bytes& parentPublic = ecKey_.getPublic();
        data.insert(data.end(), parentPublic.begin(), parentPublic.end());
    }
    appendIndex(data, index);

    Bytes digest = HashUtils::hmacSha512(chainCode_, data);
    const Wiped wipeDigest{digest};
    ECKey child(left(digest), ecKey_);
    // The fingerprint is taken from this key, so the child records its parent's.
    return ExtendedKey(index, depth_ + 1, getFingerprint(), right(digest), std::move(child));
}

int32_t ExtendedKey::getFingerprint() const {
    const Bytes h = HashUtils::ripemd160Sha256(ecKey_.getPublic());
    // Widening to uint32_t first keeps the shift by 24 out of the sign bit: ff 00 00 01 gives
    // 0xff000001, returned as -16777215.
    const uint32_t value = (static_cast<uint32_t>(h[0]) << 24) | (static_cast<uint32_t>(h[1]) << 16) |
                           (static_cast<uint32_t>(h[2]) << 8) | static_cast<uint32_t>(h[3]);
    return static_cast<int32_t>(value);
}

}  // namespace velmora
