#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "velmora/core/sync/SyncStatus.h"

namespace velmora {

// A snapshot of how far the node's chain reaches and where a catch-up aims.
struct SyncProgress {
    SyncStatus status = SyncStatus::SYNCHRONIZED;
    int64_t tipHeight = 0;
    int64_t stagedBlocks = 0;
    int64_t targetHeight = 0;

    bool operator==(const SyncProgress&) const = default;
    // "SyncProgress(status=..., tipHeight=..., stagedBlocks=..., targetHeight=...)"
    std::string toString() const;
};

std::ostream& operator<<(std::ostream& out, const SyncProgress& progress);

}  // namespace velmora
