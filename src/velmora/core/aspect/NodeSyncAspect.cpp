/*
 * Reads the status afresh on every call and throws unless it is SYNCHRONIZED, so PROCESSING is
 * refused too.
 */
#include "velmora/core/aspect/NodeSyncAspect.h"

#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/exception/SynchronizationException.h"

namespace velmora {

void NodeSyncAspect::annotated() const {
    if (synchronizer_.getStatus() != SyncStatus::SYNCHRONIZED) {
        throw SynchronizationException(NOT_SYNCHRONIZED_MESSAGE);
    }
}

}  // namespace velmora
