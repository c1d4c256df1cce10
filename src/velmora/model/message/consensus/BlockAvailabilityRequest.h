#pragma once

#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// Asks a producer whether it holds a block: the hash text of the asker's tip.
class BlockAvailabilityRequest final : public Message {
public:
    BlockAvailabilityRequest() = default;
    explicit BlockAvailabilityRequest(std::string hash) : hash_(std::move(hash)) {}

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getHash() const noexcept { return hash_; }

private:
    std::string hash_;
};

}  // namespace velmora
