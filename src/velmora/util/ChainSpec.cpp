#include "velmora/util/ChainSpec.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velmora {

namespace {

struct State {
    std::shared_mutex mutex;
    std::string networkId = "velmora";
    std::optional<std::string> genesisHash;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::string ChainSpec::getNetworkId() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.networkId;
}

void ChainSpec::setNetworkId(std::string networkId) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.networkId = std::move(networkId);
}

std::optional<std::string> ChainSpec::getGenesisHash() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.genesisHash;
}

void ChainSpec::setGenesisHash(std::optional<std::string> genesisHash) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.genesisHash = std::move(genesisHash);
}

Bytes ChainSpec::networkIdBytes() {
    const std::string id = getNetworkId();
    return Bytes(id.begin(), id.end());
}

}  // namespace velmora
