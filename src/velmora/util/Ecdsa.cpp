#include "velmora/util/Ecdsa.h"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "velmora/util/Mutex.h"
#include "velmora/util/Secp256k1Context.h"

namespace velmora {

namespace {

using Scalar32 = std::array<unsigned char, 32>;

const BigInt& halfOrder() {
    static const BigInt half = Ecdsa::curveOrder() >> 1;
    return half;
}

BigInt unsignedOf(ByteSpan bytes) { return BigInt::fromMagnitude(bytes); }

// The low 32 bytes of a non-negative value, big-endian, left-filled with zeros.
Scalar32 toScalar32(const BigInt& value) {
    Bytes digits;
    digits.reserve(33);
    value.appendMagnitude(digits);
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
        LockGuard lock(slot.mutex);
        if (!slot.used || !std::equal(key.begin(), key.end(), slot.key.begin())) return false;
        point = slot.point;
        return true;
    }

    void put(ByteSpan key, const secp256k1_pubkey& point) {
        Slot& slot = slotOf(key);
        LockGuard lock(slot.mutex);
        std::copy(key.begin(), key.end(), slot.key.begin());
        slot.point = point;
        slot.used = true;
    }

private:
    static constexpr std::size_t SLOTS = 1024;

    struct Slot {
        Mutex mutex;
        bool used GUARDED_BY(mutex) = false;
        std::array<std::uint8_t, KEY_LENGTH> key GUARDED_BY(mutex){};
        secp256k1_pubkey point GUARDED_BY(mutex){};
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

constexpr std::uint8_t TAG_SEQUENCE = 0x30;
constexpr std::uint8_t TAG_INTEGER = 0x02;

// Reads one tag-length header at pos; on success pos points at the content and length is its size, which fits
// inside the input. Long-form lengths of up to four bytes are read; the indefinite form is refused.
bool readHeader(ByteSpan in, std::size_t& pos, std::uint8_t expectedTag, std::size_t& length) {
    if (pos + 2 > in.size() || in[pos] != expectedTag) return false;
    ++pos;
    const std::uint8_t first = in[pos++];
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t lengthBytes = first & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || pos + lengthBytes > in.size()) return false;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | in[pos++];
    }
    return length <= in.size() - pos;
}

// One INTEGER in minimal two's-complement form; its content is returned as an unsigned magnitude.
bool readInteger(ByteSpan in, std::size_t& pos, ByteSpan& content) {
    std::size_t length = 0;
    if (!readHeader(in, pos, TAG_INTEGER, length) || length == 0) return false;
    content = in.subspan(pos, length);
    if (length > 1) {
        const bool redundantZero = content[0] == 0x00 && (content[1] & 0x80) == 0;
        const bool redundantOnes = content[0] == 0xff && (content[1] & 0x80) != 0;
        if (redundantZero || redundantOnes) return false;
    }
    pos += length;
    return true;
}

BigInt magnitude(ByteSpan bytes) { return BigInt::fromMagnitude(bytes); }

void appendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Bytes integerContent(const BigInt& value) {
    if (value < 0) throw std::invalid_argument("signature values are unsigned");
    Bytes content;
    value.appendMagnitude(content);
    if (content.empty()) content.push_back(0);
    if (content[0] & 0x80) content.insert(content.begin(), 0);
    return content;
}

}  // namespace

const BigInt& Ecdsa::curveOrder() {
    static constexpr std::array<std::uint8_t, 32> ORDER = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
        0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    static const BigInt n = unsignedOf(ORDER);
    return n;
}

BigInt Ecdsa::fromBytes(ByteSpan bytes) { return unsignedOf(bytes); }

Bytes Ecdsa::scalarBytes(const BigInt& value) {
    Scalar32 scalar = toScalar32(value);
    Bytes out(scalar.begin(), scalar.end());
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return out;
}

Bytes Ecdsa::publicKeyOf(const BigInt& privateKey) {
    const BigInt reduced = privateKey % curveOrder();
    if (reduced == 0) {
        // d·G is the point at infinity, whose SEC 1 encoding is the single byte 0x00; signing refuses such a key.
        return Bytes{0x00};
    }
    Scalar32 secret = toScalar32(reduced);
    secp256k1_pubkey point;
    const int created = secp256k1_ec_pubkey_create(Secp256k1Context::get(), &point, secret.data());
    OPENSSL_cleanse(secret.data(), secret.size());
    if (created != 1) throw std::runtime_error("cannot compute the public key");
    Bytes out(33);
    std::size_t length = out.size();
    secp256k1_ec_pubkey_serialize(Secp256k1Context::get(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
    return out;
}

Bytes Ecdsa::sign(ByteSpan hash, const BigInt& privateKey) {
    if (privateKey <= 0 || privateKey >= curveOrder()) {
        throw std::invalid_argument("Unable to sign the data. Private key is out of range");
    }
    Scalar32 secret = toScalar32(privateKey);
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

bool Ecdsa::verify(ByteSpan hash, ByteSpan der, ByteSpan publicKey) {
    try {
        const secp256k1_context* ctx = Secp256k1Context::get();
        secp256k1_pubkey point;
        if (!parsePublicKey(publicKey, point)) return false;
        const std::optional<Signature> decoded = decodeDer(der);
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

std::optional<Ecdsa::Signature> Ecdsa::decodeDer(ByteSpan der) {
    std::size_t pos = 0;
    std::size_t sequenceLength = 0;
    if (!readHeader(der, pos, TAG_SEQUENCE, sequenceLength)) return std::nullopt;
    // Only the sequence's content is read; anything after it is ignored.
    const ByteSpan content = der.subspan(pos, sequenceLength);
    std::size_t inner = 0;
    ByteSpan rBytes;
    ByteSpan sBytes;
    if (!readInteger(content, inner, rBytes) || !readInteger(content, inner, sBytes)) return std::nullopt;
    return Signature{magnitude(rBytes), magnitude(sBytes)};
}

Bytes Ecdsa::encodeDer(const BigInt& r, const BigInt& s) {
    const Bytes rContent = integerContent(r);
    const Bytes sContent = integerContent(s);
    Bytes body;
    body.reserve(rContent.size() + sContent.size() + 12);
    body.push_back(TAG_INTEGER);
    appendLength(body, rContent.size());
    body.insert(body.end(), rContent.begin(), rContent.end());
    body.push_back(TAG_INTEGER);
    appendLength(body, sContent.size());
    body.insert(body.end(), sContent.begin(), sContent.end());
    Bytes out;
    out.reserve(body.size() + 6);
    out.push_back(TAG_SEQUENCE);
    appendLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace velmora
