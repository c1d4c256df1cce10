#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "velmora/model/crypto/KeyDto.h"
#include "velmora/model/crypto/WalletDto.h"

namespace velmora {

// A whole account as the node creates it: the seed phrase, its root key pair and its default wallet. Holds the
// phrase and private keys in clear: it has no text form.
class AccountDto {
public:
    AccountDto(std::string seedPhrase, KeyDto masterKeys, WalletDto defaultWallet);

    const std::string& getSeedPhrase() const { return seedPhrase_; }
    const KeyDto& getMasterKeys() const { return masterKeys_; }
    const WalletDto& getDefaultWallet() const { return defaultWallet_; }

    bool operator==(const AccountDto&) const = default;

private:
    std::string seedPhrase_;
    KeyDto masterKeys_;
    WalletDto defaultWallet_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::AccountDto> {
    std::size_t operator()(const velmora::AccountDto& account) const noexcept;
};
