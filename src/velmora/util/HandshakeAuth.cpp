/*
 * Issues nonces for the peer handshake and signs or checks the digest made from them. Proving and
 * verifying both go through the same digest function, so a change to its layout changes both sides
 * at once and breaks agreement with nodes that still use the old layout. The two format checks
 * look only at the text and do no cryptography.
 */
#include "velmora/util/HandshakeAuth.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

namespace {

constexpr std::size_t UID_LENGTH = 66;

bool isLowerHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string HandshakeAuth::newNonce() {
    Bytes nonce(NONCE_BYTES);
    // OpenSSL's generator is seeded by the platform once per process and is safe to share between threads.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        throw std::runtime_error("the secure random generator failed to deliver a handshake nonce");
    }
    return ByteUtils::toHexString(nonce);
}

Bytes HandshakeAuth::digest(const ChainSpec& chainSpec, std::string_view nonceHex) {
    Bytes preimage;
    ByteUtils::appendUtf8(preimage, DOMAIN_TAG);
    ByteUtils::appendBytes(preimage, chainSpec.networkIdBytes());
    // The nonce is hashed as bytes, not as hex text, so the letter case of its digits does not
    // change the digest.
    ByteUtils::appendBytes(preimage, ByteUtils::fromHexString(nonceHex));
    return HashUtils::doubleSha256(preimage);
}

std::string HandshakeAuth::proof(const ChainSpec& chainSpec, std::string_view nonceHex, ByteSpan privateKey) {
    return SignatureUtils::sign(digest(chainSpec, nonceHex), privateKey);
}

bool HandshakeAuth::verify(const ChainSpec& chainSpec, std::string_view nonceHex, std::string_view signature,
                           std::string_view publicKeyHex) {
    return SignatureUtils::verify(digest(chainSpec, nonceHex), signature, ByteUtils::fromHexString(publicKeyHex));
}

// Uppercase digits are refused, which leaves one accepted spelling per key. Passing does not show
// that the point is on the curve.
bool HandshakeAuth::isWellFormedUid(std::string_view uid) noexcept {
    return uid.size() == UID_LENGTH && (uid.starts_with("02") || uid.starts_with("03")) &&
           std::all_of(uid.begin(), uid.end(), isLowerHexDigit);
}

bool HandshakeAuth::isWellFormedNonce(std::string_view nonceHex) noexcept {
    return nonceHex.size() == 2 * NONCE_BYTES && std::all_of(nonceHex.begin(), nonceHex.end(), ByteUtils::isHexDigit);
}

}  // namespace velmora
