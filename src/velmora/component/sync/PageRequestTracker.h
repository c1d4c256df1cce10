#pragma once

#include <cstdint>
#include <optional>

#include "velmora/model/network/NodeInfo.h"

namespace velmora {

// The outstanding epoch page request: to whom it went and how much that peer has delivered since. A page whose
// connection keeps delivering is waited for a few periods more before it is asked for elsewhere. Worker only.
class PageRequestTracker {
public:
    static constexpr int64_t DEFAULT_MIN_PROGRESS_BYTES = 4096;
    static constexpr int32_t DEFAULT_MAX_STREAMING_PERIODS = 12;

    explicit PageRequestTracker(int64_t minProgressBytes = DEFAULT_MIN_PROGRESS_BYTES,
                                int32_t maxStreamingPeriods = DEFAULT_MAX_STREAMING_PERIODS) noexcept
        : minProgressBytes_(minProgressBytes), maxStreamingPeriods_(maxStreamingPeriods) {}

    // `bytes` is the peer connection's raw byte total when the request went out, none without a connection.
    void sent(const NodeInfo& target, std::optional<int64_t> bytes);
    void clear() noexcept;
    const std::optional<NodeInfo>& target() const noexcept { return target_; }
    int32_t waitedPeriods() const noexcept { return streamingPeriods_; }
    // One retry period passed: true while the connection delivered enough during it and the extensions last.
    bool stillStreaming(std::optional<int64_t> bytes);

private:
    const int64_t minProgressBytes_;
    const int32_t maxStreamingPeriods_;
    std::optional<NodeInfo> target_;
    int64_t bytesAtLastCheck_ = 0;
    bool sentOnOpenChannel_ = false;
    int32_t streamingPeriods_ = 0;
};

}  // namespace velmora
