#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/model/node/FaucetDripResult.h"

namespace velmora {

class ChainSpec;
class Clock;
class ConsensusProperties;
class Database;
class ECKey;
class FaucetDripRepo;
class FaucetProperties;
class VelmoraTxManager;

// The faucet of test networks: pays the configured amount from the faucet account to an address, at most once
// per cooldown per address and per client IP, through an ordinary signed pending transfer. The payouts are
// recorded in faucet_drip, against which the cooldown is checked. Any number of threads may call it.
class FaucetService {
public:
    // The network id of the main network, where the faucet never runs.
    static constexpr std::string_view MAINNET_ID = "velmora";
    // Client IP texts are cut to this many bytes before the lookup and the record.
    static constexpr std::size_t MAX_IP_LENGTH = 64;
    static constexpr std::string_view DATA = "faucet";

    FaucetService(const FaucetProperties& faucet, const ConsensusProperties& consensus, VelmoraTxManager& txManager,
                  const FaucetDripRepo& dripRepo, Database& database, const ChainSpec& chainSpec, const Clock& clock);
    ~FaucetService();
    FaucetService(const FaucetService&) = delete;
    FaucetService& operator=(const FaucetService&) = delete;

    // A secret is set and not blank, and the network is not the main network. Reads settings only.
    bool enabled() const;
    // The faucet account's address whenever a secret is set (also on the main network). SettingsException
    // naming the setting, never its value, when the secret is not a usable private key.
    std::optional<std::string> address() const;
    // Start-up: says whether the faucet runs, or that it was refused on the main network.
    void announce() const;
    // NotFoundException, std::invalid_argument, FaucetCooldownException, or the admission's error unchanged.
    FaucetDripResult drip(const std::string& rawAddress, const std::string& clientIp);

    // The IP text as it is looked up and stored: its first MAX_IP_LENGTH bytes, never ending inside a UTF-8
    // sequence.
    static std::string cutIp(std::string_view ip);

private:
    bool hasSecret() const;
    // Built once, by its first user; null without a secret.
    const ECKey* key() const;

    const FaucetProperties& faucet_;
    const ConsensusProperties& consensus_;
    VelmoraTxManager& txManager_;
    const FaucetDripRepo& dripRepo_;
    Database& database_;
    const ChainSpec& chainSpec_;
    const Clock& clock_;

    mutable std::once_flag keyOnce_;
    mutable std::unique_ptr<const ECKey> key_;
};

}  // namespace velmora
