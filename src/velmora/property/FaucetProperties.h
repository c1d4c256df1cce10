#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/util/Decimal.h"

namespace velmora {

class Settings;

// The faucet of test networks (settings group "velmora.faucet"). Not validated. The secret is the faucet
// account's private key: never print or log it.
class FaucetProperties {
public:
    static constexpr std::string_view PREFIX = "velmora.faucet";

    FaucetProperties();

    static FaucetProperties fromSettings(const Settings& settings);
    void bind(const Settings& settings);

    const std::optional<std::string>& getSecret() const { return secret_; }
    const Decimal& getAmount() const { return amount_; }
    const Decimal& getFee() const { return fee_; }
    int64_t getCooldownHours() const { return cooldownHours_; }

    void setSecret(std::optional<std::string> v) { secret_ = std::move(v); }
    void setAmount(Decimal v) { amount_ = std::move(v); }
    void setFee(Decimal v) { fee_ = std::move(v); }
    void setCooldownHours(int64_t v) { cooldownHours_ = v; }

private:
    std::optional<std::string> secret_;
    Decimal amount_;
    Decimal fee_;
    int64_t cooldownHours_ = 24;
};

}  // namespace velmora
