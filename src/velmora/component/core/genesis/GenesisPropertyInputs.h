#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/component/core/genesis/GenesisInputs.h"
#include "velmora/util/Decimal.h"

namespace velmora {

class Settings;

// Forms the genesis inputs from the genesis settings, with built-in defaults for every one of them, so that
// nodes started without genesis settings all form the same default genesis. Reads raw texts; a value that
// is empty or white space only counts as unset. Every refusal names the setting at fault.
class GenesisPropertyInputs {
public:
    static constexpr const char* ANCHORS_KEY = "velmora.genesis.anchors";
    static constexpr const char* BALANCES_KEY = "velmora.genesis.balances";
    static constexpr const char* TREASURY_KEY = "velmora.genesis.treasury";
    static constexpr const char* FOUNDER_KEY = "velmora.genesis.founder";
    static constexpr const char* DISTRIBUTION_KEY = "velmora.genesis.distribution";
    static constexpr const char* DEV_FUND_KEY = "velmora.dev-fund";

    // A settings key's raw text, or none.
    using Environment = std::function<std::optional<std::string>(std::string_view key)>;
    // The lookup of these settings, which must outlive it.
    static Environment of(const Settings& settings);

    // One anchor as the settings give it.
    struct Anchor {
        std::string masterPublic;
        std::string walletAddress;
        Decimal balance;
        bool operator==(const Anchor&) const = default;
        std::string toString() const;
    };

    // Errors, in the order of the steps that read the settings: amount errors (NumberFormatException,
    // ArithmeticException) and std::invalid_argument for a value that cannot work, each naming its setting;
    // std::runtime_error "Genesis: carved-out buckets (dev-fund ...) exceed the treasury base ..."; and
    // std::invalid_argument "Genesis: at least one anchor is required".
    static GenesisInputs fromEnvironment(const Environment& environment, const std::string& networkId);
    // The anchors of velmora.genesis.anchors with their balance tiers, or the three built-in anchors.
    static std::vector<Anchor> anchors(const Environment& environment);
    // The amounts of velmora.genesis.balances, or 1,000,000 three times.
    static std::vector<Decimal> balanceTiers(const Environment& environment);
};

}  // namespace velmora
