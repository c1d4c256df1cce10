#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "velmora/model/dto/ECKey.h"

namespace velmora {

// A key pair as hex texts. Holds a private key in clear: it has no text form, and nothing may log it.
class KeyDto {
public:
    // publicKey: hex of the compressed public key; privateKey: hex of the 32-byte private key, absent for a
    // public-only key.
    explicit KeyDto(const ECKey& ecKey);
    KeyDto(std::string publicKey, std::optional<std::string> privateKey);

    const std::string& getPublicKey() const { return publicKey_; }
    const std::optional<std::string>& getPrivateKey() const { return privateKey_; }

    bool operator==(const KeyDto&) const = default;

private:
    std::string publicKey_;
    std::optional<std::string> privateKey_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::KeyDto> {
    std::size_t operator()(const velmora::KeyDto& key) const noexcept;
};
