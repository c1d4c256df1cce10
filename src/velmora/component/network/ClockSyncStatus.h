#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// Whether the node's clock agrees with network time, as the last network-time check found.
enum class ClockSyncStatus { SYNCHRONIZED, NOT_SYNCHRONIZED };

// In sync: the time to the next check. Out of sync: the ceiling of the retry delay before jitter.
constexpr int64_t checkDelay(ClockSyncStatus status) noexcept {
    return status == ClockSyncStatus::SYNCHRONIZED ? 3600000 : 60000;
}

constexpr std::string_view toString(ClockSyncStatus status) noexcept {
    return status == ClockSyncStatus::SYNCHRONIZED ? "SYNCHRONIZED" : "NOT_SYNCHRONIZED";
}

}  // namespace velmora
