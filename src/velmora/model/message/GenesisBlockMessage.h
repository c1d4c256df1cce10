#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/model/message/BlockMessage.h"

namespace velmora {

// An epoch genesis block: the header (signature and publicKey empty), then epochIndex, the promoter
// key list in its stored order, and activeAnchorCount. Never dropped as expired.
class GenesisBlockMessage final : public BlockMessage {
public:
    GenesisBlockMessage() = default;
    GenesisBlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash,
                        std::string signature, std::string publicKey, int64_t epochIndex,
                        std::vector<std::string> promoters, int32_t activeAnchorCount);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    int64_t getEpochIndex() const noexcept { return epochIndex_; }
    void setEpochIndex(int64_t epochIndex) noexcept { epochIndex_ = epochIndex; }
    const std::vector<std::string>& getPromoters() const noexcept { return promoters_; }
    void setPromoters(std::vector<std::string> promoters) { promoters_ = std::move(promoters); }
    int32_t getActiveAnchorCount() const noexcept { return activeAnchorCount_; }
    void setActiveAnchorCount(int32_t count) noexcept { activeAnchorCount_ = count; }

private:
    int64_t epochIndex_ = 0;
    std::vector<std::string> promoters_;
    int32_t activeAnchorCount_ = 0;
};

}  // namespace velmora
