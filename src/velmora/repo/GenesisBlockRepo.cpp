#include "velmora/repo/GenesisBlockRepo.h"

namespace velmora {

GenesisBlockRepo::Ptr GenesisBlockRepo::findOneByEpochIndex(int64_t epochIndex) const {
    return one(
        "b.epoch_index = ", [&](Query& q) { q.i64(epochIndex); }, "", true);
}

}  // namespace velmora
