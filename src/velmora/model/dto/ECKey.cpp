#include "velmora/model/dto/ECKey.h"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "velmora/model/dto/ECDSASignature.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Secp256k1Context.h"

namespace velmora {

namespace {

using Scalar32 = std::array<unsigned char, 32>;

const BigInt& halfOrder() {
    static const BigInt half = ECKey::curveOrder() >> 1;
    return half;
}

BigInt fromBytes(ByteSpan bytes) {
    BigInt value;
    if (!bytes.empty()) boost::multiprecision::import_bits(value, bytes.begin(), bytes.end(), 8);
    return value;
}

// The low 32 bytes of a non-negative value, big-endian, left-filled with zeros.
Scalar32 toScalar32(const BigInt& value) {
    Bytes digits;
    digits.reserve(33);
    boost::multiprecision::export_bits(value, std::back_inserter(digits), 8);
    Scalar32 out{};
    const std::size_t take = std::min<std::size_t>(digits.size(), out.size());
    std::copy(digits.end() - static_cast<std::ptrdiff_t>(take), digits.end(),
              out.end() - static_cast<std::ptrdiff_t>(take));
    OPENSSL_cleanse(digits.data(), digits.size());
    return out;
}

// The message as an ECDSA integer: its leftmost 256 bits. A shorter message is the same number written in 32
// bytes (zeros in front); a longer one keeps its first 32 bytes.
Scalar32 messageDigest(ByteSpan hash) {
    Scalar32 out{};
    if (hash.size() >= out.size()) {
        std::copy_n(hash.begin(), out.size(), out.begin());
    } else {
        std::copy(hash.begin(), hash.end(), out.end() - static_cast<std::ptrdiff_t>(hash.size()));
    }
    return out;
}

// Parsed compressed keys by their bytes. Decompressing a key costs a square root, about a tenth of a
// verification, and the same producer, voter and sender keys come back again and again. Direct-mapped and
// bounded; a collision only evicts, since the whole key is compared.
class PublicKeyCache {
public:
    static constexpr std::size_t KEY_LENGTH = 33;

    bool find(ByteSpan key, secp256k1_pubkey& point) {
        Slot& slot = slotOf(key);
        std::lock_guard lock(slot.mutex);
        if (!slot.used || !std::equal(key.begin(), key.end(), slot.key.begin())) return false;
        point = slot.point;
        return true;
    }

    void put(ByteSpan key, const secp256k1_pubkey& point) {
        Slot& slot = slotOf(key);
        std::lock_guard lock(slot.mutex);
        std::copy(key.begin(), key.end(), slot.key.begin());
        slot.point = point;
        slot.used = true;
    }

private:
    static constexpr std::size_t SLOTS = 1024;

    struct Slot {
        std::mutex mutex;
        bool used = false;
        std::array<std::uint8_t, KEY_LENGTH> key{};
        secp256k1_pubkey point{};
    };

    Slot& slotOf(ByteSpan key) {
        // Bytes of the x coordinate; the last ones, so that keys sharing a prefix still spread.
        const std::size_t index = (std::size_t{key[KEY_LENGTH - 2]} << 8 | key[KEY_LENGTH - 1]) % SLOTS;
        return slots_[index];
    }

    std::array<Slot, SLOTS> slots_;
};

// Compressed, uncompressed and hybrid encodings; the point must be on the curve.
bool parsePublicKey(ByteSpan bytes, secp256k1_pubkey& point) {
    if (bytes.empty()) return false;
    // Never destroyed, like the context: verification may still run while the process exits.
    static PublicKeyCache* const cache = new PublicKeyCache;
    const bool cacheable = bytes.size() == PublicKeyCache::KEY_LENGTH;
    if (cacheable && cache->find(bytes, point)) return true;
    if (secp256k1_ec_pubkey_parse(Secp256k1Context::get(), &point, bytes.data(), bytes.size()) != 1) return false;
    if (cacheable) cache->put(bytes, point);
    return true;
}

}  // namespace

const BigInt& ECKey::curveOrder() {
    // Built from bytes: the text constructor trips a false -Warray-bounds in GCC 12 optimised builds.
    static constexpr std::array<std::uint8_t, 32> ORDER = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
        0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    static const BigInt n = fromBytes(ORDER);
    return n;
}

ECKey::ECKey(ByteSpan privateKey) : private_(fromBytes(privateKey)) { derivePublic(); }

ECKey::ECKey(ByteSpan bytes, bool isPrivate) {
    if (isPrivate) {
        private_ = fromBytes(bytes);
        derivePublic();
    } else {
        public_.assign(bytes.begin(), bytes.end());
    }
}

ECKey::ECKey(ByteSpan childBytes, const ECKey& parent) {
    if (!parent.private_) throw std::logic_error("Unable to derive a child key. Parent private key is not provided");
    private_ = (fromBytes(childBytes) + *parent.private_) % curveOrder();
    derivePublic();
}

void ECKey::derivePublic() {
    const BigInt reduced = *private_ % curveOrder();
    if (reduced == 0) {
        // d·G is the point at infinity, whose SEC 1 encoding is the single byte 0x00; signing refuses such a key.
        public_ = {0x00};
        return;
    }
    Scalar32 secret = toScalar32(reduced);
    secp256k1_pubkey point;
    const int created = secp256k1_ec_pubkey_create(Secp256k1Context::get(), &point, secret.data());
    OPENSSL_cleanse(secret.data(), secret.size());
    if (created != 1) throw std::runtime_error("cannot compute the public key");
    public_.resize(33);
    std::size_t length = public_.size();
    secp256k1_ec_pubkey_serialize(Secp256k1Context::get(), public_.data(), &length, &point, SECP256K1_EC_COMPRESSED);
}

const Bytes& ECKey::getPublic() const { return public_; }

Bytes ECKey::getPrivate() const {
    if (!private_) return {};
    const Scalar32 scalar = toScalar32(*private_);
    return Bytes(scalar.begin(), scalar.end());
}

bool ECKey::isPrivateEmpty() const { return !private_.has_value(); }

std::string ECKey::getAddress() const { return AddressUtils::bytesToAddress(HashUtils::keccak256(public_)); }

Bytes ECKey::sign(ByteSpan hash) const {
    if (!private_) throw std::logic_error("Unable to sign the data. Private key is not provided");
    if (*private_ <= 0 || *private_ >= curveOrder()) {
        throw std::invalid_argument("Unable to sign the data. Private key is out of range");
    }
    Scalar32 secret = toScalar32(*private_);
    const Scalar32 message = messageDigest(hash);
    secp256k1_ecdsa_signature signature;
    // The default nonce function is RFC 6979 with HMAC-SHA-256; the result is always in low-s form.
    const int signedOk =
        secp256k1_ecdsa_sign(Secp256k1Context::get(), &signature, message.data(), secret.data(), nullptr, nullptr);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (signedOk != 1) throw std::runtime_error("Unable to sign the data");
    Bytes der(72);
    std::size_t length = der.size();
    if (secp256k1_ecdsa_signature_serialize_der(Secp256k1Context::get(), der.data(), &length, &signature) != 1) {
        throw std::runtime_error("Unable to encode the signature");
    }
    der.resize(length);
    return der;
}

bool ECKey::verify(ByteSpan hash, ByteSpan der) const {
    try {
        const secp256k1_context* ctx = Secp256k1Context::get();
        secp256k1_pubkey point;
        if (!parsePublicKey(public_, point)) return false;
        const std::optional<ECDSASignature> decoded = ECDSASignature::decodeFromDER(der);
        if (!decoded) return false;
        const BigInt& r = decoded->r;
        const BigInt& s = decoded->s;
        if (r < 1 || r >= curveOrder() || s < 1 || s > halfOrder()) return false;
        std::array<unsigned char, 64> compact{};
        const Scalar32 rBytes = toScalar32(r);
        const Scalar32 sBytes = toScalar32(s);
        std::copy(rBytes.begin(), rBytes.end(), compact.begin());
        std::copy(sBytes.begin(), sBytes.end(), compact.begin() + 32);
        secp256k1_ecdsa_signature signature;
        if (secp256k1_ecdsa_signature_parse_compact(ctx, &signature, compact.data()) != 1) return false;
        const Scalar32 message = messageDigest(hash);
        return secp256k1_ecdsa_verify(ctx, &signature, message.data(), &point) == 1;
    } catch (...) {
        return false;
    }
}

}  // namespace velmora
