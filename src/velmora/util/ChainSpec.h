#pragma once

#include <optional>
#include <string>

#include "velmora/util/Bytes.h"

namespace velmora {

// The running node's network id ("velmora" until start-up sets it) and epoch-1 genesis hash.
// Process-wide; written during start-up, read from any thread.
class ChainSpec {
public:
    ChainSpec() = delete;

    static std::string getNetworkId();
    static void setNetworkId(std::string networkId);
    static std::optional<std::string> getGenesisHash();
    static void setGenesisHash(std::optional<std::string> genesisHash);
    // UTF-8 bytes of the current network id, a fresh array on each call.
    static Bytes networkIdBytes();
};

}  // namespace velmora
