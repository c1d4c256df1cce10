#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// The producers of the ending epoch that were offline: their slot has come (only the first
// min(n, elapsed slots) keys of the active list can qualify) and they produced no main block in the epoch.
// Exempt keys (the anchors that stay active) are never offline. Pure; safe on any thread.
class DowntimeSlasher {
public:
    DowntimeSlasher() = delete;

    // The offline keys in list order, each once. Errors of SlotUtil::slotNumber for a slot length that is
    // not positive or a tip time too far from the epoch start.
    static std::vector<std::string> offlinePromoters(const std::vector<std::string>& activePromoters,
                                                     const std::set<std::string>& exempt, int64_t epochStart,
                                                     int64_t tipTime, int64_t slotLength,
                                                     const std::vector<std::string>& producers);
};

}  // namespace velmora
