#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/api/domain/explorer/SupplyResponse.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class GenesisHolder;
class GenesisSpec;
class Settings;
class StateManager;

// How many coins exist, which accounts hold coins that do not circulate, and what circulates. Every report
// is built anew from the genesis in force and the committed balances; only the list of project-held
// addresses is read once, at the first report, and kept. Safe on any number of threads at once.
class SupplyService {
public:
    static constexpr const char* PROJECT_ADDRESSES_KEY = "velmora.supply.project-addresses";
    // Followed by the epoch-1 genesis hash: the project-held addresses of that one network.
    static constexpr const char* PROJECT_ADDRESSES_OF_PREFIX = "velmora.supply.project-addresses-of.";
    static constexpr const char* TREASURY_ADDRESS = "0x0000000000000000000000000000000000000000";

    using Candidate = std::pair<std::string, std::string>;  // label, address as written

    // The collaborators must outlive the service; the genesis must be resolved before the first report.
    SupplyService(const GenesisHolder& genesisHolder, const StateManager& stateManager, const Settings& settings);

    // One balance read per listed address, each under the chain's read lock; a failing read fails the call.
    SupplyResponse report() const;
    Decimal circulating() const;

    // The non-circulating accounts in report order: the treasury, the founder and distribution allocations
    // when the genesis has them, each anchor's wallet, then the project addresses; an address repeated in
    // any letter case keeps its first label and spelling only.
    static std::vector<Candidate> candidates(const GenesisSpec& spec, const std::vector<std::string>& projectAddresses);
    // velmora.supply.project-addresses when present and not blank, else the entry for the genesis hash.
    static std::vector<std::string> projectAddresses(const Settings& settings, std::string_view genesisHash);
    // The pieces between commas, trimmed, empty ones dropped, order kept; nothing else is checked.
    static std::vector<std::string> splitAddresses(std::string_view text);

private:
    const std::vector<std::string>& projectList() const;

    const GenesisHolder& genesisHolder_;
    const StateManager& stateManager_;
    const Settings& settings_;
    mutable Mutex projectMutex_;
    mutable std::optional<std::vector<std::string>> project_ GUARDED_BY(projectMutex_);
};

}  // namespace velmora
