#include "velmora/component/core/NodeKeyHolder.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "velmora/model/crypto/AccountDto.h"
#include "velmora/model/crypto/KeyDto.h"
#include "velmora/model/crypto/WalletDto.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {

NodeKeyHolder::NodeKeyHolder(NodeConfigurator& nodeConfigurator, const CryptoService& cryptoService)
    : nodeConfigurator_(nodeConfigurator), cryptoService_(cryptoService) {}

NodeKeyHolder::~NodeKeyHolder() { OPENSSL_cleanse(privateKey_.data(), privateKey_.size()); }

void NodeKeyHolder::init() {
    if (initialized_) throw std::logic_error("NodeKeyHolder is already initialised");
    // Only the empty text means "no key yet"; a secret of spaces counts as present.
    if (nodeConfigurator_.getConfig().getSecret().empty()) createKeys();

    NodeConfig config = nodeConfigurator_.getConfig();
    std::string secret = config.getSecret();
    const bool usable = NodeConfigurator::isUsableSecret(secret);
    if (usable) privateKey_ = ByteUtils::fromHexString(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!usable) {
        // A node whose key cannot sign would fail later in every signing path; stop at start instead.
        throw std::runtime_error("The secret in the node configuration file " + nodeConfigurator_.getPath().string() +
                                 " is not a usable private key");
    }
    publicKey_ = ECKey(privateKey_).getPublic();
    publicKeyHex_ = ByteUtils::toHexString(publicKey_);
    if (!belongsToKey(config.getNodePublicKey(), publicKeyHex_)) {
        OPENSSL_cleanse(privateKey_.data(), privateKey_.size());
        privateKey_.clear();
        // The node would sign as one key and be known to operators by another.
        throw NodeConfigException("The key pair in the node configuration file " +
                                  nodeConfigurator_.getPath().string() +
                                  " does not match: \"nodePublicKey\" is not the public key of \"secret\"");
    }
    initialized_ = true;
}

bool NodeKeyHolder::belongsToKey(const std::optional<std::string>& storedPublicKey, std::string_view publicKeyHex) {
    // Absent or empty: a file holding only a secret, which is valid.
    if (!storedPublicKey || storedPublicKey->empty()) return true;
    return std::equal(storedPublicKey->begin(), storedPublicKey->end(), publicKeyHex.begin(), publicKeyHex.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

void NodeKeyHolder::createKeys() {
    const std::string seedPhrase = cryptoService_.generateSeedPhrase();
    const ExtendedKey masterKeys = cryptoService_.getMasterKey(seedPhrase);
    const ExtendedKey walletKey = cryptoService_.defaultDerivationKey(masterKeys);
    const AccountDto account(seedPhrase, KeyDto(masterKeys.getEcKey()), WalletDto(walletKey.getEcKey()));

    const KeyDto& node = account.getMasterKeys();
    const KeyDto& wallet = account.getDefaultWallet().getKeys();
    // Keys derived from a seed always hold their private part, and a wallet always has an address.
    const std::string& nodePrivateKey = node.getPrivateKey().value();
    nodeConfigurator_.updateData(account.getSeedPhrase(), nodePrivateKey, node.getPublicKey(), wallet.getPublicKey(),
                                 wallet.getPrivateKey().value(), nodePrivateKey,
                                 account.getDefaultWallet().getAddress().value());
}

const Bytes& NodeKeyHolder::getPrivateKey() const {
    if (!initialized_) throw std::logic_error("NodeKeyHolder is not initialised");
    return privateKey_;
}

const std::string& NodeKeyHolder::getPublicKeyAsHexString() const {
    if (!initialized_) throw std::logic_error("NodeKeyHolder is not initialised");
    return publicKeyHex_;
}

}  // namespace velmora
