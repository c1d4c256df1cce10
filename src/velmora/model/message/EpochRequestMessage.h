#pragma once

#include <cstdint>
#include <optional>

#include "velmora/core/sync/SyncMode.h"
#include "velmora/model/message/Message.h"

namespace velmora {

// Asks a producer for a page of an epoch's main blocks: epochIndex, syncMode (its byte), beforeHeight
// (0 for the newest page).
class EpochRequestMessage final : public Message {
public:
    EpochRequestMessage() = default;
    EpochRequestMessage(int64_t epochIndex, SyncMode syncMode, int64_t beforeHeight);

    // A mode byte that names no mode fails with "Sync mode by name: <byte> not found".
    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    int64_t getEpochIndex() const noexcept { return epochIndex_; }
    void setEpochIndex(int64_t epochIndex) noexcept { epochIndex_ = epochIndex; }
    SyncMode getSyncMode() const { return syncMode_.value(); }
    void setSyncMode(SyncMode syncMode) noexcept { syncMode_ = syncMode; }
    int64_t getBeforeHeight() const noexcept { return beforeHeight_; }
    void setBeforeHeight(int64_t beforeHeight) noexcept { beforeHeight_ = beforeHeight; }

private:
    int64_t epochIndex_ = 0;
    std::optional<SyncMode> syncMode_;
    int64_t beforeHeight_ = 0;
};

}  // namespace velmora
