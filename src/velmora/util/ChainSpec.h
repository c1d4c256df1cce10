#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "velmora/util/Bytes.h"
#include "velmora/util/Mutex.h"

namespace velmora {

// The identity of the chain a ledger runs on: its network id (fixed at construction; part of every
// transaction preimage) and its epoch-1 genesis hash (fixed once at start). One per ledger context; read
// from any thread.
class ChainSpec {
public:
    explicit ChainSpec(std::string networkId);
    ChainSpec(const ChainSpec&) = delete;
    ChainSpec& operator=(const ChainSpec&) = delete;

    const std::string& getNetworkId() const noexcept { return networkId_; }
    // UTF-8 bytes of the network id.
    const Bytes& networkIdBytes() const noexcept { return networkIdBytes_; }
    // Empty until start fixes it.
    std::optional<std::string> getGenesisHash() const;
    // std::logic_error when it is fixed already with another value.
    void fixGenesisHash(const std::string& genesisHash);

private:
    const std::string networkId_;
    const Bytes networkIdBytes_;
    mutable Mutex mutex_;
    std::optional<std::string> genesisHash_ GUARDED_BY(mutex_);
};

}  // namespace velmora
