#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/entity/AppEntity.h"

namespace velmora {

class Block;

// One staged block of a catch-up: its height and the lowercase hex text of its serialised form.
class TempBlock : public AppEntity {
public:
    TempBlock() = default;
    TempBlock(int64_t height, std::string block) : height_(height), block_(std::move(block)) {}

    // The staging row of a block: its height and the hex of SerializationUtils::serialize(block).
    static TempBlock fromBlock(const Block& block);
    // Decodes the row back into its block; throws the serialiser's errors, and SerializationException when the
    // row holds a record that is not a block.
    std::shared_ptr<Block> toBlock() const;

    int64_t getHeight() const { return height_; }
    void setHeight(int64_t v) { height_ = v; }
    const std::string& getBlock() const { return block_; }
    void setBlock(std::string v) { block_ = std::move(v); }

private:
    int64_t height_ = 0;
    std::string block_;
};

}  // namespace velmora
