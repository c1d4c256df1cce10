#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/model/message/GenesisBlockMessage.h"
#include "velmora/model/message/Message.h"

namespace velmora {

// The answer to an availability request: the asked hash, its height on the responder's chain (-1 when the
// responder does not hold it) and, after a known height only, the responder's last epoch genesis block with
// no presence flag.
class BlockAvailabilityResponse final : public Message {
public:
    static constexpr int64_t UNKNOWN_HEIGHT = -1;

    BlockAvailabilityResponse() = default;
    // A known answer: the genesis block always follows the height.
    BlockAvailabilityResponse(std::string hash, int64_t height, GenesisBlockMessage genesisBlock);
    // An unknown answer: height -1 and nothing after it.
    static BlockAvailabilityResponse unknown(std::string hash);

    void read(ByteBuffer& buf) override;
    // std::logic_error for a known height without a genesis block: the reader would take the next bytes for one.
    void write(ByteBuffer& buf) const override;

    const std::string& getHash() const noexcept { return hash_; }
    int64_t getHeight() const noexcept { return height_; }
    const std::optional<GenesisBlockMessage>& getGenesisBlock() const noexcept { return genesisBlock_; }
    bool isKnown() const noexcept { return height_ != UNKNOWN_HEIGHT; }

private:
    std::string hash_;
    int64_t height_ = 0;
    std::optional<GenesisBlockMessage> genesisBlock_;
};

}  // namespace velmora
