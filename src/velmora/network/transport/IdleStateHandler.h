#pragma once

#include <chrono>

#include "velmora/network/transport/Pipeline.h"

namespace velmora {

// Position 0, one per connection: raises a reader-idle event when nothing has been read for the reader-idle
// time and a writer-idle event when nothing has been written for the writer-idle time, again after every
// further such period while the idleness lasts. A time of zero turns its event off. Measured on the
// monotonic clock, so a pinned ledger clock does not stop heartbeats. Touched only on the connection's strand.
class IdleStateHandler final : public ChannelHandler {
public:
    explicit IdleStateHandler(IdleSettings settings) noexcept : settings_(settings) {}

    const IdleSettings& settings() const noexcept { return settings_; }

    void channelActive(HandlerContext& ctx) override;
    void bytesRead(HandlerContext& ctx, ByteSpan bytes) override;
    void recordWrite() noexcept;

private:
    using Clock = std::chrono::steady_clock;

    void armReader(Channel& channel, std::chrono::milliseconds delay);
    void armWriter(Channel& channel, std::chrono::milliseconds delay);
    void onReaderTimer(Channel& channel);
    void onWriterTimer(Channel& channel);

    IdleSettings settings_;
    Clock::time_point lastRead_{};
    Clock::time_point lastWrite_{};
    bool firstReaderEvent_ = true;
    bool firstWriterEvent_ = true;
};

}  // namespace velmora
