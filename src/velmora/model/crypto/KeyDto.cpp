/*
 * Turns an ECKey into hex texts, or takes ready-made texts as they are, and hashes both fields.
 */
#include "velmora/model/crypto/KeyDto.h"

#include <openssl/crypto.h>

#include <utility>

#include "velmora/util/ByteUtils.h"

namespace velmora {

namespace {

std::optional<std::string> privateHex(const ECKey& ecKey) {
    // A public-only key gives an absent value, which equality keeps distinct from an empty text.
    if (ecKey.isPrivateEmpty()) return std::nullopt;
    Bytes scalar = ecKey.getPrivate();
    std::string hex = ByteUtils::toHexString(scalar);
    // Wipes the raw copy once the hex exists; a plain memset here could be optimised away. The
    // returned text still holds the key.
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return hex;
}

}  // namespace

KeyDto::KeyDto(const ECKey& ecKey)
    : publicKey_(ByteUtils::toHexString(ecKey.getPublic())), privateKey_(privateHex(ecKey)) {}

KeyDto::KeyDto(std::string publicKey, std::optional<std::string> privateKey)
    : publicKey_(std::move(publicKey)), privateKey_(std::move(privateKey)) {}

}  // namespace velmora

std::size_t std::hash<velmora::KeyDto>::operator()(const velmora::KeyDto& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.getPublicKey());
    h = h * 31 + std::hash<std::optional<std::string>>{}(key.getPrivateKey());
    return h;
}
