#pragma once

#include <cstdint>

#include "velmora/util/Json.h"

namespace velmora {

class BlockManager;
class EpochService;
class GenesisBlock;
class MainBlock;
class RestRouter;
class VelmoraTxManager;

// The REST views of stored blocks, built anew for each answer.
struct MainBlockResponse {
    // The count and epoch index are asked for: the epoch service only above height 0.
    static Json of(const MainBlock& block, const VelmoraTxManager& txManager, const EpochService& epochService);
    static Json of(const MainBlock& block, int64_t transactionsCount, int64_t epochIndex);
};

struct GenesisBlockResponse {
    static Json of(const GenesisBlock& block);
};

// The block resources "/api/v1/blocks/main" and "/api/v1/blocks/genesis": a page, one block by its exact hash
// and its neighbour of the same kind. Read only; every read goes to the block manager.
class BlockEndpoints {
public:
    BlockEndpoints() = delete;

    static void addTo(RestRouter& router, const BlockManager& blockManager, const VelmoraTxManager& txManager,
                      const EpochService& epochService);
};

}  // namespace velmora
