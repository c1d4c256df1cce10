#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/sync/SyncMode.h"

namespace velmora {

// The node's local identity and mode as its local configuration file holds them. A plain record: the
// secret, the private keys and the seed phrase are never printed (toString leaves them out).
class NodeConfig {
public:
    // The record of a new file: the given port, mode FULL and the empty text everywhere else.
    explicit NodeConfig(int32_t externalPort = 0);

    int32_t getExternalPort() const { return externalPort_; }
    const std::string& getExternalHost() const { return externalHost_; }
    const std::string& getSecret() const { return secret_; }
    SyncMode getMode() const { return mode_; }
    const std::optional<std::string>& getWalletSeedPhrase() const { return walletSeedPhrase_; }
    const std::optional<std::string>& getNodePublicKey() const { return nodePublicKey_; }
    const std::optional<std::string>& getNodePrivateKey() const { return nodePrivateKey_; }
    const std::optional<std::string>& getWalletPublicKey() const { return walletPublicKey_; }
    const std::optional<std::string>& getWalletPrivateKey() const { return walletPrivateKey_; }
    const std::optional<std::string>& getWalletAddress() const { return walletAddress_; }

    void setExternalPort(int32_t v) { externalPort_ = v; }
    void setExternalHost(std::string v) { externalHost_ = std::move(v); }
    void setSecret(std::string v) { secret_ = std::move(v); }
    void setMode(SyncMode v) { mode_ = v; }
    void setWalletSeedPhrase(std::optional<std::string> v) { walletSeedPhrase_ = std::move(v); }
    void setNodePublicKey(std::optional<std::string> v) { nodePublicKey_ = std::move(v); }
    void setNodePrivateKey(std::optional<std::string> v) { nodePrivateKey_ = std::move(v); }
    void setWalletPublicKey(std::optional<std::string> v) { walletPublicKey_ = std::move(v); }
    void setWalletPrivateKey(std::optional<std::string> v) { walletPrivateKey_ = std::move(v); }
    void setWalletAddress(std::optional<std::string> v) { walletAddress_ = std::move(v); }

    bool operator==(const NodeConfig& other) const = default;
    std::size_t hash() const noexcept;
    // For diagnostics: port, host, mode, both public keys and the wallet address only.
    std::string toString() const;

    // The file's text: one JSON object with the ten keys in order, two spaces of indentation, " : "
    // between key and value, no line break after the closing brace.
    std::string toJson() const;
    // Strict reading of that text: an unknown or repeated key, a value of the wrong JSON type, an
    // unknown mode, or null where the record allows none throws std::invalid_argument (whose message
    // never quotes a value). A missing key takes the new-record value, externalPort 0.
    static NodeConfig fromJson(std::string_view text);

private:
    int32_t externalPort_;
    std::string externalHost_;
    std::string secret_;
    SyncMode mode_ = SyncMode::FULL;
    std::optional<std::string> walletSeedPhrase_;
    std::optional<std::string> nodePublicKey_;
    std::optional<std::string> nodePrivateKey_;
    std::optional<std::string> walletPublicKey_;
    std::optional<std::string> walletPrivateKey_;
    std::optional<std::string> walletAddress_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::NodeConfig> {
    std::size_t operator()(const velmora::NodeConfig& config) const noexcept { return config.hash(); }
};
