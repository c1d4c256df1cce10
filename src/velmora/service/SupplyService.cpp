/*
 * Computes the circulating supply as the maximum supply minus the balances of a list of excluded
 * accounts. The list joins accounts from the genesis with project addresses from the settings, and
 * repeated addresses are removed before any balance is read. Project addresses are cached behind a
 * mutex, while balances are read again for each report.
 */
#include "velmora/service/SupplyService.h"

#include <unordered_set>

#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/property/Settings.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Constants.h"
#include "velmora/util/Mutex.h"

namespace velmora {

namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed, which would make
// them count as space.
bool isSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Changes only A to Z, so the result does not depend on the locale.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

SupplyService::SupplyService(const GenesisHolder& genesisHolder, const StateManager& stateManager,
                             const Settings& settings)
    : genesisHolder_(genesisHolder), stateManager_(stateManager), settings_(settings) {}

SupplyResponse SupplyService::report() const {
    const auto listed = candidates(genesisHolder_.spec(), projectList());
    SupplyResponse out{Constants::getMAX_SUPPLY(), Decimal(), {}};
    out.nonCirculating.reserve(listed.size());
    Decimal sum;  // 0 at scale 0: the sum keeps the scale of the balances added to it
    for (const auto& [label, address] : listed) {
        Decimal balance = stateManager_.walletBalanceByAddress(address);
        // Each address is subtracted once, because candidates has already removed repeats.
        sum = sum + balance;
        out.nonCirculating.push_back({label, address, std::move(balance)});
    }
    out.circulating = out.total - sum;
    return out;
}

Decimal SupplyService::circulating() const { return report().circulating; }

std::vector<SupplyService::Candidate> SupplyService::candidates(const GenesisSpec& spec,
                                                                const std::vector<std::string>& projectAddresses) {
    std::vector<Candidate> all;
    all.emplace_back("treasury", TREASURY_ADDRESS);
    if (spec.founder()) all.emplace_back("founder", spec.founder()->address());
    if (spec.distribution()) all.emplace_back("ecosystem", spec.distribution()->address());
    for (const auto& anchor : spec.anchors()) all.emplace_back("validator", anchor.walletAddress());
    for (const auto& address : projectAddresses) all.emplace_back("project", address);

    std::vector<Candidate> kept;
    std::unordered_set<std::string> seen;
    for (auto& candidate : all) {
        // insert reports false for an address seen before in any letter case. A wallet that is
        // both founder and validator therefore stays "founder", as that label was added earlier.
        if (seen.insert(lowerAscii(candidate.second)).second) kept.push_back(std::move(candidate));
    }
    return kept;
}

std::vector<std::string> SupplyService::projectAddresses(const Settings& settings, std::string_view genesisHash) {
    auto text = settings.getText(PROJECT_ADDRESSES_KEY);
    // A blank entry counts as absent, so it leads to the entry for this genesis rather than to an
    // empty list.
    if (!text || trimmed(*text).empty()) {
        text = settings.getText(std::string(PROJECT_ADDRESSES_OF_PREFIX) + std::string(genesisHash));
    }
    return text ? splitAddresses(*text) : std::vector<std::string>{};
}

std::vector<std::string> SupplyService::splitAddresses(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = text.find(',');
        // At the last piece comma is npos and substr takes the rest. "a, ,b" gives "a" and "b".
        const auto piece = trimmed(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

const std::vector<std::string>& SupplyService::projectList() const {
    LockGuard lock(projectMutex_);
    // Filled once and not reset afterwards, so the returned reference stays valid after the lock
    // is released. If reading the settings throws, the list stays unset and the next call tries
    // again.
    if (!project_) project_ = projectAddresses(settings_, genesisHolder_.genesisHash());
    return *project_;
}

}  // namespace velmora
