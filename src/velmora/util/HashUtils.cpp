/*
 * Wraps OpenSSL and Crypto++ into one-call hash, HMAC and key-derivation functions, and builds a
 * merkle root on top of them. The SHA-256 paths share one reusable context per thread, reached
 * through threadSha256(), so they need no lock between threads. Algorithm handles are fetched on
 * first use and then kept for the whole process. Failures of the OpenSSL calls surface as
 * exceptions, except for a missing RIPEMD-160, which switches to the other library.
 */
#include "velmora/util/HashUtils.h"

#include <cryptopp/keccak.h>
#include <cryptopp/ripemd.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "velmora/util/ByteUtils.h"

namespace velmora {

namespace {

constexpr std::size_t SHA256_LENGTH = 32;
constexpr std::size_t RIPEMD160_LENGTH = 20;
constexpr std::size_t SHA512_LENGTH = 64;
// The count is part of the result: another value derives different bytes from the same password
// and salt.
constexpr int PBKDF2_ITERATIONS = 2048;

using Digest32 = std::array<std::uint8_t, SHA256_LENGTH>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Fetched once (an implicit fetch on every call costs a provider lookup under a lock) and never freed, so that
// hashing stays valid until the process is gone.
const EVP_MD* sha256Md() {
    // The static is initialised once even when the fetch fails, so a null result is kept and later
    // calls throw as well.
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) throw std::runtime_error("SHA-256 is not available");
    return md;
}

const EVP_MD* sha512Md() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    if (md == nullptr) throw std::runtime_error("SHA-512 is not available");
    return md;
}

// Null when the default provider lacks RIPEMD-160; Crypto++ takes over then.
const EVP_MD* ripemd160Md() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    return md;
}

// A reusable digest context: setting one up costs more than hashing a short text.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_) throw std::bad_alloc();
    }

    // Hashes the parts as one concatenated message: "ab" and "c" give the same digest as "abc".
    // out must have room for 32 bytes.
    void digest(std::initializer_list<ByteSpan> parts, std::uint8_t* out) {
        // Initialising again resets the context, so nothing remains from the previous digest, even
        // one that failed halfway.
        if (EVP_DigestInit_ex2(ctx_.get(), sha256Md(), nullptr) != 1) fail();
        for (ByteSpan part : parts) {
            if (EVP_DigestUpdate(ctx_.get(), part.data(), part.size()) != 1) fail();
        }
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), out, &length) != 1 || length != SHA256_LENGTH) fail();
    }

private:
    [[noreturn]] static void fail() { throw std::runtime_error("SHA-256 digest failed"); }

    MdCtxPtr ctx_;
};

// One per thread; digests never nest, so a single context suffices.
Sha256& threadSha256() {
    thread_local Sha256 sha;
    return sha;
}

// out must have room for the full digest of md, because the length is compared only after the
// digest has been written.
void oneShot(const EVP_MD* md, ByteSpan data, std::uint8_t* out, std::size_t expected) {
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1 || length != expected) {
        throw std::runtime_error("digest failed");
    }
}

}  // namespace

Bytes HashUtils::sha256(ByteSpan data) {
    Bytes out(SHA256_LENGTH);
    threadSha256().digest({data}, out.data());
    return out;
}

Bytes HashUtils::doubleSha256(ByteSpan data) {
    Sha256& sha = threadSha256();
    Digest32 first;
    sha.digest({data}, first.data());
    Bytes out(SHA256_LENGTH);
    // The first pass is already finished and its result copied out to first, so the same context
    // can be started again here.
    sha.digest({first}, out.data());
    return out;
}

// The braces select the initializer-list overload; without them this function would call itself
// without end.
std::string HashUtils::doubleSha256Hex(ByteSpan data) { return doubleSha256Hex({data}); }

std::string HashUtils::doubleSha256Hex(std::initializer_list<ByteSpan> parts) {
    Sha256& sha = threadSha256();
    Digest32 first;
    sha.digest(parts, first.data());
    Digest32 second;
    sha.digest({first}, second.data());
    return ByteUtils::toHexString(second);
}

Bytes HashUtils::keccak256(ByteSpan data) {
    // This is the original Keccak padding, not that of the standardised SHA3-256, so the two give
    // different digests for the same input.
    CryptoPP::Keccak_256 keccak;
    Bytes out(CryptoPP::Keccak_256::DIGESTSIZE);
    keccak.CalculateDigest(out.data(), data.data(), data.size());
    return out;
}

Bytes HashUtils::ripemd160Sha256(ByteSpan data) {
    Digest32 inner;
    threadSha256().digest({data}, inner.data());
    Bytes out(RIPEMD160_LENGTH);
    // Both branches compute the same function over the 32-byte SHA-256 digest, so the result does
    // not depend on which library supplies it.
    if (const EVP_MD* md = ripemd160Md()) {
        oneShot(md, inner, out.data(), RIPEMD160_LENGTH);
    } else {
        CryptoPP::RIPEMD160 ripemd;
        ripemd.CalculateDigest(out.data(), inner.data(), inner.size());
    }
    return out;
}

Bytes HashUtils::hmacSha512(ByteSpan key, ByteSpan message) {
    if (key.empty()) throw std::invalid_argument("HMAC key must not be empty");
    // OpenSSL takes the key length as an int; the bound keeps the cast below from changing the
    // value.
    if (key.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("HMAC key is too long");
    Bytes out(SHA512_LENGTH);
    unsigned int length = 0;
    if (HMAC(sha512Md(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
             &length) == nullptr ||
        length != SHA512_LENGTH) {
        throw std::runtime_error("HMAC-SHA-512 failed");
    }
    return out;
}

Bytes HashUtils::pbkdf2(std::string_view passwordUtf8, ByteSpan salt) {
    static constexpr std::uint8_t NOTHING = 0;
    if (passwordUtf8.size() > static_cast<std::size_t>(INT_MAX) || salt.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument("PBKDF2 input is too long");
    }
    Bytes out(SHA512_LENGTH);
    // Empty views may carry a null pointer, which the primitive does not take.
    const char* password = passwordUtf8.empty() ? "" : passwordUtf8.data();
    // Only the address of NOTHING matters: the length passed with it is 0.
    const std::uint8_t* saltBytes = salt.empty() ? &NOTHING : salt.data();
    if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(passwordUtf8.size()), saltBytes, static_cast<int>(salt.size()),
                          PBKDF2_ITERATIONS, sha512Md(), static_cast<int>(out.size()), out.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

// The root does not depend on the order of the input, since the texts are sorted first. A single
// text is returned as it is, without hashing.
std::string HashUtils::merkleRoot(const std::vector<std::string>& hashTexts) {
    if (hashTexts.empty()) throw std::invalid_argument("merkle root of an empty list");
    if (hashTexts.size() == 1) return hashTexts.front();

    // Descending by character code; char_traits<char> compares as unsigned char.
    std::vector<const std::string*> sorted;
    // The pointers refer to the caller's strings, so sorting moves no text.
    sorted.reserve(hashTexts.size());
    for (const std::string& text : hashTexts) sorted.push_back(&text);
    std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *b < *a; });

    Sha256& sha = threadSha256();
    Digest32 root;
    if (sorted.size() == 2) {
        Digest32 inner;
        // The characters of the texts are hashed, not the bytes that their hex might stand for.
        sha.digest({asBytes(*sorted[0]), asBytes(*sorted[1])}, inner.data());
        sha.digest({inner}, root.data());
        return ByteUtils::toHexString(root);
    }

    // First level from the texts' bytes, then fold the digests until two remain.
    std::vector<Digest32> level((sorted.size() + 1) / 2);
    // An odd last text is paired with itself: 5 texts give the pairs (0,1), (2,3) and (4,4), so 3
    // digests. The next round folds these into 2, from (0,1) and (2,2).
    for (std::size_t i = 0; i < level.size(); ++i) {
        const std::string& left = *sorted[2 * i];
        const std::string& right = 2 * i + 1 < sorted.size() ? *sorted[2 * i + 1] : left;
        sha.digest({asBytes(left), asBytes(right)}, level[i].data());
    }
    // At least 3 texts reach this point, so level starts with 2 or more digests, and halving a
    // count above 2 with rounding up never goes below 2.
    while (level.size() > 2) {
        const std::size_t count = level.size();
        const std::size_t next = (count + 1) / 2;
        for (std::size_t i = 0; i < next; ++i) {
            const Digest32& left = level[2 * i];
            const Digest32& right = 2 * i + 1 < count ? level[2 * i + 1] : left;
            // The fold works in place. For i = 0, left is the very element being replaced, so the
            // digest goes to out first; later writes land below the pairs still to be read.
            Digest32 out;
            sha.digest({left, right}, out.data());
            level[i] = out;
        }
        level.resize(next);
    }
    // Only the last pair is hashed twice; the levels beneath it use a single SHA-256.
    Digest32 inner;
    sha.digest({level[0], level[1]}, inner.data());
    sha.digest({inner}, root.data());
    return ByteUtils::toHexString(root);
}

}  // namespace velmora
