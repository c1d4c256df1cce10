#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

// The chain-wide figures of "/api/v1/explorer/info", built anew for each answer.
struct ExplorerResponse {
    int32_t nodesCount = 0;
    int64_t blocksCount = 0;
    int64_t transactionsCount = 0;
    int64_t blockProductionTime = 0;  // ms per height since the height-0 block
    Decimal transactionsPerSecond;    // four fractional digits
    int64_t currentEpochNumber = 0;
    int64_t currentEpochDate = 0;  // ms since the Unix epoch
    int32_t validatorsCount = 0;
    Decimal maxSupply;
    Decimal circulatingSupply;

    // The members in field order; decimals as JSON numbers in their canonical text.
    Json toJson() const;
    bool operator==(const ExplorerResponse&) const = default;
};

}  // namespace velmora
