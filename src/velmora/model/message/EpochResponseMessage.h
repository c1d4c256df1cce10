#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/model/message/GenesisBlockMessage.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/model/message/Message.h"

namespace velmora {

// The answer to an epoch request: promoterKey, isEpochExists, the page of main blocks in ascending
// height, then a flag byte and, when it is set, the epoch's genesis block. Never dropped as expired.
class EpochResponseMessage final : public Message {
public:
    EpochResponseMessage() = default;
    EpochResponseMessage(std::string promoterKey, bool isEpochExists, std::optional<GenesisBlockMessage> genesisBlock,
                         std::vector<MainBlockMessage> mainBlocks);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getPromoterKey() const noexcept { return promoterKey_; }
    void setPromoterKey(std::string promoterKey) { promoterKey_ = std::move(promoterKey); }
    bool getIsEpochExists() const noexcept { return isEpochExists_; }
    void setIsEpochExists(bool exists) noexcept { isEpochExists_ = exists; }
    const std::optional<GenesisBlockMessage>& getGenesisBlock() const noexcept { return genesisBlock_; }
    void setGenesisBlock(std::optional<GenesisBlockMessage> genesisBlock) { genesisBlock_ = std::move(genesisBlock); }
    const std::vector<MainBlockMessage>& getMainBlocks() const noexcept { return mainBlocks_; }
    void setMainBlocks(std::vector<MainBlockMessage> mainBlocks) { mainBlocks_ = std::move(mainBlocks); }

private:
    std::string promoterKey_;
    bool isEpochExists_ = false;
    std::optional<GenesisBlockMessage> genesisBlock_;
    std::vector<MainBlockMessage> mainBlocks_;
};

}  // namespace velmora
