#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"

namespace velmora {
class GenesisBlockRepo;
class MainBlockRepo;
}  // namespace velmora

namespace velmora::test {

// A main block at `height` with every one of its ten lists filled (two entries each where order can show),
// values chosen to exercise optional fields, scales and large token amounts. `tag` varies hashes and keys.
std::shared_ptr<MainBlock> fullMainBlock(int64_t height, const std::string& tag = "a");
// A genesis block whose keys are not in sorted order.
std::shared_ptr<GenesisBlock> sampleGenesisBlock(int64_t height, int64_t epochIndex, const std::string& tag = "g");

// A chain of stored blocks, one entry per height from `firstHeight` up: 'G' an epoch genesis block (epochs
// counted on from `firstEpoch`), 'M' a main block. Returns the hash of each main block, lowest first; a hash is
// "block" and the height in 64 characters.
std::vector<std::string> storeChain(const MainBlockRepo& mainBlocks, const GenesisBlockRepo& genesisBlocks,
                                    int64_t firstHeight, const std::string& kinds, int64_t firstEpoch = 1);
std::string storedBlockHash(int64_t height);

}  // namespace velmora::test
