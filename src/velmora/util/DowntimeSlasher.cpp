/*
 * Walks the front of the active list, as far as slots have elapsed, and collects the keys that are
 * neither exempt nor among the epoch's producers.
 */
#include "velmora/util/DowntimeSlasher.h"

#include <algorithm>

#include "velmora/util/SlotUtil.h"

namespace velmora {

std::vector<std::string> DowntimeSlasher::offlinePromoters(const std::vector<std::string>& activePromoters,
                                                           const std::set<std::string>& exempt, int64_t epochStart,
                                                           int64_t tipTime, int64_t slotLength,
                                                           const std::vector<std::string>& producers) {
    if (activePromoters.empty()) return {};
    const int64_t elapsed = SlotUtil::slotNumber(epochStart, tipTime, slotLength);
    if (elapsed < 1) return {};
    // With 5 active keys and 3 elapsed slots k is 3, so only indices 0 to 2 are looked at.
    const auto k = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(activePromoters.size()), elapsed));

    const std::set<std::string> produced(producers.begin(), producers.end());
    std::set<std::string> listed;
    std::vector<std::string> offline;
    for (std::size_t i = 0; i < k; ++i) {
        const std::string& key = activePromoters[i];
        if (exempt.count(key) != 0 || produced.count(key) != 0) continue;
        // A key repeated in the active list uses up an index each time but is reported once, at
        // its first position.
        if (listed.insert(key).second) offline.push_back(key);
    }
    return offline;
}

}  // namespace velmora
