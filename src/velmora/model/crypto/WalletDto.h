#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "velmora/model/crypto/KeyDto.h"
#include "velmora/model/dto/ECKey.h"

namespace velmora {

// A wallet: its key pair and its address. Holds a private key in clear: it has no text form.
class WalletDto {
public:
    explicit WalletDto(const ECKey& ecKey);
    WalletDto(KeyDto keys, std::optional<std::string> address);

    const KeyDto& getKeys() const { return keys_; }
    const std::optional<std::string>& getAddress() const { return address_; }

    bool operator==(const WalletDto&) const = default;

private:
    KeyDto keys_;
    std::optional<std::string> address_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::WalletDto> {
    std::size_t operator()(const velmora::WalletDto& wallet) const noexcept;
};
