#pragma once

#include <string_view>

namespace velmora {

// Whether the node takes its chain as current.
enum class SyncStatus {
    SYNCHRONIZED,      // chain-dependent operations and consensus traffic are accepted
    PROCESSING,        // a tip check, boot check or catch-up is running
    NOT_SYNCHRONIZED,  // the last catch-up round failed
};

constexpr std::string_view toString(SyncStatus status) noexcept {
    switch (status) {
        case SyncStatus::SYNCHRONIZED:
            return "SYNCHRONIZED";
        case SyncStatus::PROCESSING:
            return "PROCESSING";
        case SyncStatus::NOT_SYNCHRONIZED:
            return "NOT_SYNCHRONIZED";
    }
    return "NOT_SYNCHRONIZED";
}

}  // namespace velmora
