/*
 * Writes the explorer figures as one JSON object. The counts and times go out as integers, while
 * the rate and the supplies go through DecimalJson, which avoids a detour through floating point.
 * The member names are what API clients read, so renaming one changes the API.
 */
#include "velmora/api/domain/explorer/ExplorerResponse.h"

#include "velmora/util/DecimalJson.h"

namespace velmora {

Json ExplorerResponse::toJson() const {
    // The 32-bit counts are widened to int64_t like the other integers, which loses nothing.
    return Json::object({{"nodesCount", Json::number(static_cast<int64_t>(nodesCount))},
                         {"blocksCount", Json::number(blocksCount)},
                         {"transactionsCount", Json::number(transactionsCount)},
                         {"blockProductionTime", Json::number(blockProductionTime)},
                         {"transactionsPerSecond", DecimalJson::number(transactionsPerSecond)},
                         {"currentEpochNumber", Json::number(currentEpochNumber)},
                         {"currentEpochDate", Json::number(currentEpochDate)},
                         {"validatorsCount", Json::number(static_cast<int64_t>(validatorsCount))},
                         {"maxSupply", DecimalJson::number(maxSupply)},
                         {"circulatingSupply", DecimalJson::number(circulatingSupply)}});
}

}  // namespace velmora
