/*
 * Builds an account by moving its three parts into place, and hashes the same three fields that
 * equality compares, so equal accounts hash alike.
 */
#include "velmora/model/crypto/AccountDto.h"

#include <utility>

namespace velmora {

AccountDto::AccountDto(std::string seedPhrase, KeyDto masterKeys, WalletDto defaultWallet)
    : seedPhrase_(std::move(seedPhrase)),
      masterKeys_(std::move(masterKeys)),
      defaultWallet_(std::move(defaultWallet)) {}

}  // namespace velmora

std::size_t std::hash<velmora::AccountDto>::operator()(const velmora::AccountDto& account) const noexcept {
    std::size_t h = std::hash<std::string>{}(account.getSeedPhrase());
    // Multiplying by 31 first makes field order matter; unsigned overflow just wraps.
    h = h * 31 + std::hash<velmora::KeyDto>{}(account.getMasterKeys());
    h = h * 31 + std::hash<velmora::WalletDto>{}(account.getDefaultWallet());
    return h;
}
