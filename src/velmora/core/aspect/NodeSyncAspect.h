#pragma once

namespace velmora {

class SyncStatusProvider;

// The synchronisation guard: a chain-dependent operation calls annotated() on entry, which refuses it with
// SynchronizationException "Application is not synchronized!" unless the status is SYNCHRONIZED at that moment.
// Logs nothing; keeps no state.
class NodeSyncAspect {
public:
    static constexpr const char* NOT_SYNCHRONIZED_MESSAGE = "Application is not synchronized!";

    explicit NodeSyncAspect(const SyncStatusProvider& synchronizer) : synchronizer_(synchronizer) {}

    void annotated() const;

private:
    const SyncStatusProvider& synchronizer_;
};

}  // namespace velmora
