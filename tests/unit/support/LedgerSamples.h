#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"

namespace velmora::test {

// A main block at `height` with every one of its ten lists filled (two entries each where order can show),
// values chosen to exercise optional fields, scales and large token amounts. `tag` varies hashes and keys.
std::shared_ptr<MainBlock> fullMainBlock(int64_t height, const std::string& tag = "a");
// A genesis block whose keys are not in sorted order.
std::shared_ptr<GenesisBlock> sampleGenesisBlock(int64_t height, int64_t epochIndex, const std::string& tag = "g");

}  // namespace velmora::test
