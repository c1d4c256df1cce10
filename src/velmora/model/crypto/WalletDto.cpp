/*
 * Builds a wallet from one ECKey, which supplies both key texts and address, or from parts stored
 * as given; the hash covers both fields, as equality does.
 */
#include "velmora/model/crypto/WalletDto.h"

#include <utility>

namespace velmora {

WalletDto::WalletDto(const ECKey& ecKey) : keys_(ecKey), address_(ecKey.getAddress()) {}

WalletDto::WalletDto(KeyDto keys, std::optional<std::string> address)
    : keys_(std::move(keys)), address_(std::move(address)) {}

}  // namespace velmora

std::size_t std::hash<velmora::WalletDto>::operator()(const velmora::WalletDto& wallet) const noexcept {
    std::size_t h = std::hash<velmora::KeyDto>{}(wallet.getKeys());
    h = h * 31 + std::hash<std::optional<std::string>>{}(wallet.getAddress());
    return h;
}
