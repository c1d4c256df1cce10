#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/util/Bytes.h"

namespace velmora {

class GenesisBlock;

// The kind payload of an epoch genesis block: epochIndex (signed 64-bit), activeAnchorCount (signed 32-bit),
// then every key's UTF-8 text in list order, with no count, lengths or separators.
class GenesisBlockPayload {
public:
    GenesisBlockPayload() = default;
    GenesisBlockPayload(int64_t epochIndex, std::vector<std::string> activePromoters, int32_t activeAnchorCount);
    static GenesisBlockPayload of(const GenesisBlock& block);

    int64_t getEpochIndex() const { return epochIndex_; }
    const std::vector<std::string>& getActivePromoters() const { return activePromoters_; }
    int32_t getActiveAnchorCount() const { return activeAnchorCount_; }

    Bytes bytes() const;
    // The payload of these fields without building a record.
    static Bytes encode(int64_t epochIndex, const std::vector<std::string>& activePromoters, int32_t activeAnchorCount);

    bool operator==(const GenesisBlockPayload& other) const = default;

private:
    int64_t epochIndex_ = 0;
    std::vector<std::string> activePromoters_;
    int32_t activeAnchorCount_ = 0;
};

}  // namespace velmora
