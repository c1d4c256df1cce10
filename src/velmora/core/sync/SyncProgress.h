#pragma once

#include <cstdint>
#include <string>

#include "velmora/core/sync/SyncStatus.h"

namespace velmora {

// One snapshot of the synchroniser: its status, the stored tip, the staged blocks above it and the height it
// is catching up to.
struct SyncProgress {
    SyncStatus status = SyncStatus::NOT_SYNCHRONIZED;
    int64_t tipHeight = 0;
    int64_t stagedBlocks = 0;
    int64_t targetHeight = 0;

    bool operator==(const SyncProgress&) const = default;

    std::string toString() const {
        return "SyncProgress(status=" + std::string(velmora::toString(status)) +
               ", tipHeight=" + std::to_string(tipHeight) + ", stagedBlocks=" + std::to_string(stagedBlocks) +
               ", targetHeight=" + std::to_string(targetHeight) + ")";
    }
};

}  // namespace velmora
