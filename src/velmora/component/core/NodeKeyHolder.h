#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/service/CryptoService.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// The node's signing key pair for the life of the process. On the first start it creates the node's keys from a
// new seed phrase and stores them in the local configuration file; on every start it loads the key from the
// file's secret. Read-only after init(), so any thread may read it without locking. Keys are never logged.
class NodeKeyHolder {
public:
    // The genesis holder is not a collaborator here: the runtime creates this holder, and runs init(), only after
    // the genesis resolution has stored the seed-word list.
    NodeKeyHolder(NodeConfigurator& nodeConfigurator, const CryptoService& cryptoService);
    ~NodeKeyHolder();
    NodeKeyHolder(const NodeKeyHolder&) = delete;
    NodeKeyHolder& operator=(const NodeKeyHolder&) = delete;

    // Start-up: creates the keys when the configuration's secret is empty, then loads the key from the secret.
    // Throws std::runtime_error when the secret is not a usable private key, and NodeConfigException when the
    // file's nodePublicKey is not the secret's public key (the messages name the file, never a key); passes on
    // the failures of phrase generation and of the file rewrite, the file then keeping its empty secret.
    void init();

    // Whether a stored nodePublicKey names the key whose compressed public key is `publicKeyHex` (lowercase):
    // the same hex text in either case, or none stored.
    static bool belongsToKey(const std::optional<std::string>& storedPublicKey, std::string_view publicKeyHex);

    // The private key bytes as decoded from the secret. std::logic_error before init().
    const Bytes& getPrivateKey() const;
    // The compressed public key as 66 lowercase hex characters. std::logic_error before init().
    const std::string& getPublicKeyAsHexString() const;

private:
    void createKeys();

    NodeConfigurator& nodeConfigurator_;
    const CryptoService& cryptoService_;
    bool initialized_ = false;
    Bytes privateKey_;
    Bytes publicKey_;
    std::string publicKeyHex_;
};

}  // namespace velmora
