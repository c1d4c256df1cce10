#pragma once

#include "velmora/core/sync/SyncStatus.h"

namespace velmora {

// Where the node's current sync status is read (the synchroniser). getStatus is safe on any thread and
// reflects every change at once.
class SyncStatusProvider {
public:
    virtual ~SyncStatusProvider() = default;
    virtual SyncStatus getStatus() const = 0;

protected:
    SyncStatusProvider() = default;
    SyncStatusProvider(const SyncStatusProvider&) = default;
    SyncStatusProvider& operator=(const SyncStatusProvider&) = default;
};

}  // namespace velmora
