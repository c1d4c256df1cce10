#pragma once

#include <cstdint>
#include <filesystem>

#include "velmora/model/genesis/GenesisSpec.h"

namespace velmora {

// Reads a genesis file into a specification. Checks only that the file exists, is UTF-8 and has the shape
// of the format; what it says is checked by the genesis resolution and the rebuild. Stateless; safe on any
// thread.
class GenesisFileLoader {
public:
    // Largest genesis file read; a real one is a few kilobytes per anchor.
    static constexpr std::uintmax_t MAX_FILE_BYTES = 16u << 20;

    // GenesisSpecException "genesis file not found: <absolute path>" when the path (links followed) is no
    // regular file, and "genesis file <absolute path> is not a valid genesis.json: <reason>" for everything
    // that goes wrong while reading or parsing it.
    static GenesisSpec load(const std::filesystem::path& path);
};

}  // namespace velmora
