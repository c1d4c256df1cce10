#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmora/core/sync/SyncProgress.h"
#include "velmora/core/sync/SyncStatus.h"
#include "velmora/util/Json.h"

namespace velmora {

class ChainSpec;
class ChainSpecHolder;
class Clock;
class FaucetService;
class GenesisHolder;
class HardwareInfoService;
class NetworkApiService;
class NodeConfigurator;
class NodeKeyHolder;
class RestRouter;
class Settings;
class SyncStatusProvider;
class UpdateChecker;
struct UpdateInfo;

// Who this node is and the chain it serves.
struct NodeInfoResponse {
    std::string publicKey;  // written as "nodeKey"
    std::string host;
    int32_t port = 0;
    std::string networkId;
    std::string genesisHash;
    std::string chainSpecDigest;
    std::string version;
    std::string apiVersion;
    std::optional<std::string> protocolVersion;
    SyncStatus syncStatus = SyncStatus::SYNCHRONIZED;
    bool faucet = false;

    Json toJson() const;
    bool operator==(const NodeInfoResponse&) const = default;
};

// Where the node's catch-up stands.
struct SyncProgressResponse {
    SyncStatus syncStatus = SyncStatus::SYNCHRONIZED;
    int64_t tipHeight = 0;
    int64_t stagedBlocks = 0;
    int64_t targetHeight = 0;
    int32_t peers = 0;

    static SyncProgressResponse of(const SyncProgress& progress, int32_t peers);
    Json toJson() const;
    bool operator==(const SyncProgressResponse&) const = default;
};

// The release check as the API shows it: its last result and whether it runs at all.
struct UpdateResponse {
    std::string currentVersion;
    std::optional<std::string> latestVersion;
    bool updateAvailable = false;
    std::optional<std::string> url;
    std::optional<int64_t> checkedAt;
    bool enabled = false;

    static UpdateResponse of(const UpdateInfo& info, bool enabled);
    Json toJson() const;
    bool operator==(const UpdateResponse&) const = default;
};

// "/api/v1/info": who this node is and how it stands. Every answer is read afresh, one value after another
// with no common lock, so two values of one answer need not describe the same instant. Whether the hardware
// report answers is read once, here.
class NodeInfoEndpoints {
public:
    static constexpr const char* HARDWARE_INFO_KEY = "node.api.hardware-info";
    static constexpr const char* HARDWARE_INFO_DISABLED = "Hardware info is disabled (node.api.hardware-info=false)";

    struct Sources {
        const Settings& settings;
        const NodeKeyHolder& nodeKeyHolder;
        const NodeConfigurator& nodeConfigurator;
        const ChainSpec& chainSpec;
        const GenesisHolder& genesisHolder;
        const ChainSpecHolder& chainSpecHolder;
        const SyncStatusProvider& syncStatus;
        std::function<SyncProgress()> progress;
        const NetworkApiService& network;
        const FaucetService& faucet;
        const UpdateChecker& updateChecker;
        bool updateEnabled;
        const HardwareInfoService& hardwareInfo;
        const Clock& clock;
        int64_t startedAtMillis;  // when the node began creating its components
    };

    NodeInfoEndpoints() = delete;

    static void addTo(RestRouter& router, const Sources& sources);
    static NodeInfoResponse info(const Sources& sources);
};

}  // namespace velmora
