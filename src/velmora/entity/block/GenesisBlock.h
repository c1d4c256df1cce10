#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/entity/block/Block.h"

namespace velmora {

// The unsigned block that opens an epoch and fixes its active producers (anchors first). The key order is
// part of the hash. signature and publicKey are "" and the key adds nothing to the preimage.
class GenesisBlock : public Block {
public:
    GenesisBlock() = default;
    GenesisBlock(int64_t timestamp, int64_t height, std::string previousHash, std::string hash, std::string signature,
                 std::string publicKey, int64_t epochIndex, std::vector<std::string> activePromoters,
                 int32_t activeAnchorCount);

    BlockKind kind() const override { return BlockKind::GENESIS; }
    Bytes payload() const override;

    int64_t getEpochIndex() const { return epochIndex_; }
    void setEpochIndex(int64_t v) { epochIndex_ = v; }
    const std::vector<std::string>& getActivePromoters() const { return activePromoters_; }
    void setActivePromoters(std::vector<std::string> v) { activePromoters_ = std::move(v); }
    int32_t getActiveAnchorCount() const { return activeAnchorCount_; }
    void setActiveAnchorCount(int32_t v) { activeAnchorCount_ = v; }
    // For display; set by the full constructor, 0 on a block read from storage.
    int32_t getPromotersCount() const { return promotersCount_; }
    void setPromotersCount(int32_t v) { promotersCount_ = v; }

private:
    int64_t epochIndex_ = 0;
    std::vector<std::string> activePromoters_;
    int32_t activeAnchorCount_ = 0;
    int32_t promotersCount_ = 0;
};

}  // namespace velmora
