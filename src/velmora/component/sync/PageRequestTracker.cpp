#include "velmora/component/sync/PageRequestTracker.h"

namespace velmora {

void PageRequestTracker::sent(const NodeInfo& target, std::optional<int64_t> bytes) {
    target_ = target;
    bytesAtLastCheck_ = bytes.value_or(0);
    sentOnOpenChannel_ = bytes.has_value();
    streamingPeriods_ = 0;
}

void PageRequestTracker::clear() noexcept {
    target_.reset();
    bytesAtLastCheck_ = 0;
    sentOnOpenChannel_ = false;
    streamingPeriods_ = 0;
}

bool PageRequestTracker::stillStreaming(std::optional<int64_t> bytes) {
    if (!bytes || !sentOnOpenChannel_) return false;
    // A counter that went backwards belongs to a new connection: no progress on the one the request went out on.
    const int64_t progress = *bytes >= bytesAtLastCheck_ ? *bytes - bytesAtLastCheck_ : 0;
    bytesAtLastCheck_ = *bytes;
    if (progress < minProgressBytes_) return false;
    if (streamingPeriods_ <= maxStreamingPeriods_) ++streamingPeriods_;
    return streamingPeriods_ <= maxStreamingPeriods_;
}

}  // namespace velmora
