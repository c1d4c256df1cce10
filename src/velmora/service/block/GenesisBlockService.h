#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/GenesisBlockPayload.h"
#include "velmora/service/block/BlockService.h"

namespace spdlog {
class logger;
}

namespace velmora {

class ConsensusProperties;
class NodeSyncAspect;
class StateManager;
class VelmoraLock;

// Epoch genesis blocks: every node mints the same unsigned block from the same stored chain when an epoch is
// full, and accepts one from elsewhere only when it equals that recomputation. No clock, key or pending
// transaction enters the minting.
class GenesisBlockService : public BlockService<GenesisBlock> {
public:
    static constexpr const char* UNSIGNED = "";
    static constexpr int64_t GENESIS_EPOCH = 1;

    GenesisBlockService(const GenesisBlockRepo& repository, const MainBlockRepo& mainBlockRepo,
                        StateManager& stateManager, const ConsensusProperties& consensusProperties,
                        const NodeSyncAspect& syncAspect, VelmoraLock& chainLock);

    // True when the tip stands epoch-height blocks above the last epoch genesis block (compared in 32 bits).
    bool isGenesisBlockRequired() const;
    // The next epoch genesis block, not stored; refused while the node is not synchronised.
    Ptr create() const;
    // ValidationException (no type) unless the block is the correct next epoch genesis block.
    void validate(const GenesisBlock& block) const;
    // A block whose hash is stored is accepted as it is; otherwise validated and saved, in a read-write
    // transaction. One caller at a time.
    void add(GenesisBlock& block);
    Ptr findByEpochIndex(int64_t epochIndex) const;
    // NotFoundException "Previous block by height <h> not found".
    Ptr previousByHeight(int64_t height) const;
    // The checks that need no chain state; epoch index 1 or lower passes without checks.
    static void checkStructure(const GenesisBlock& block);

    // The minting steps, exposed for the checks of other components and for tests.
    Ptr build(const GenesisBlock& previous, const Block& tip, const GenesisBlockPayload& payload) const;
    int64_t timestamp(const GenesisBlock& previous, const Block& tip) const;
    GenesisBlockPayload createPayload(const GenesisBlock& previous, const Block& tip) const;
    int32_t countProvenIndependents(const GenesisBlock& previous, const std::set<std::string>& anchors) const;
    std::set<std::string> producersAfter(int64_t height) const;

private:
    const GenesisBlockRepo& genesisRepo_;
    StateManager& stateManager_;
    const ConsensusProperties& consensusProperties_;
    const NodeSyncAspect& syncAspect_;
    VelmoraLock& chainLock_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
