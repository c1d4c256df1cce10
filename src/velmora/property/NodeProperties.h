#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/model/network/NetworkAddress.h"
#include "velmora/model/network/NodeInfo.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class Settings;

// The node's own operating settings (settings group "node"): bound and validated at start, then
// read-only, except that the root-address set loses the node's own address once it has dialled itself.
// Fields without a code default stay absent until bound; validate() refuses them then.
class NodeProperties {
public:
    static constexpr std::string_view PREFIX = "node";
    static constexpr std::size_t MAX_ROOT_NODES = 21;

    NodeProperties();  // code defaults
    NodeProperties(NodeProperties&&) noexcept;
    NodeProperties& operator=(NodeProperties&&) noexcept;
    NodeProperties(const NodeProperties&) = delete;
    NodeProperties& operator=(const NodeProperties&) = delete;
    ~NodeProperties();

    // Bound, validated and initialised: SettingsException naming the key when a value cannot be read, a
    // constraint is broken or a root-node entry is malformed.
    static NodeProperties fromSettings(const Settings& settings);
    void bind(const Settings& settings);
    void validate() const;
    // Start-up: the connection limit and the root addresses. An entry without ":" or with a port that is
    // not a 32-bit decimal integer stops the start; one whose port lies outside 1-65535 is skipped with a
    // WARN.
    void init();

    // Valid once validate() has passed (each throws std::bad_optional_access before, when absent).
    const std::vector<std::string>& getRootNodes() const { return rootNodes_; }
    int32_t getPort() const { return port_.value(); }
    const std::string& getProtocolVersion() const { return protocolVersion_.value(); }
    int32_t getBossCount() const { return bossCount_.value(); }
    int32_t getBacklog() const { return backlog_.value(); }
    // Inbound connections still in the handshake, overall and per remote IP; absent: 4 x allowed connections
    // and 16.
    std::optional<int32_t> getMaxHandshakes() const { return maxHandshakes_; }
    std::optional<int32_t> getMaxHandshakesPerIp() const { return maxHandshakesPerIp_; }
    void setMaxHandshakes(std::optional<int32_t> v) { maxHandshakes_ = v; }
    void setMaxHandshakesPerIp(std::optional<int32_t> v) { maxHandshakesPerIp_ = v; }
    bool getKeepAlive() const { return keepAlive_.value(); }
    int32_t getConnectionTimeout() const { return connectionTimeout_.value(); }
    int32_t getHeartBeatInterval() const { return heartBeatInterval_.value(); }
    int32_t getPeersNumber() const { return peersNumber_.value(); }
    const std::string& getConfigPath() const { return configPath_.value(); }
    int64_t getExplorerInterval() const { return explorerInterval_.value(); }
    int64_t getExpiry() const { return expiry_.value(); }
    int64_t getSyncExpiry() const { return syncExpiry_.value(); }
    int64_t getPeerPenalty() const { return peerPenalty_.value(); }
    int64_t getTipCheckTimeout() const { return tipCheckTimeout_; }
    int32_t getSyncBatchSize() const { return syncBatchSize_.value(); }
    const std::vector<std::string>& getNtpServers() const { return ntpServers_; }
    int64_t getNtpOffsetThreshold() const { return ntpOffsetThreshold_.value(); }

    void setRootNodes(std::vector<std::string> v) { rootNodes_ = std::move(v); }
    void setPort(std::optional<int32_t> v) { port_ = v; }
    void setProtocolVersion(std::optional<std::string> v) { protocolVersion_ = std::move(v); }
    void setBossCount(std::optional<int32_t> v) { bossCount_ = v; }
    void setBacklog(std::optional<int32_t> v) { backlog_ = v; }
    void setKeepAlive(std::optional<bool> v) { keepAlive_ = v; }
    void setConnectionTimeout(std::optional<int32_t> v) { connectionTimeout_ = v; }
    void setHeartBeatInterval(std::optional<int32_t> v) { heartBeatInterval_ = v; }
    void setPeersNumber(std::optional<int32_t> v) { peersNumber_ = v; }
    void setConfigPath(std::optional<std::string> v) { configPath_ = std::move(v); }
    void setExplorerInterval(std::optional<int64_t> v) { explorerInterval_ = v; }
    void setExpiry(std::optional<int64_t> v) { expiry_ = v; }
    void setSyncExpiry(std::optional<int64_t> v) { syncExpiry_ = v; }
    void setPeerPenalty(std::optional<int64_t> v) { peerPenalty_ = v; }
    void setTipCheckTimeout(int64_t v) { tipCheckTimeout_ = v; }
    void setSyncBatchSize(std::optional<int32_t> v) { syncBatchSize_ = v; }
    void setNtpServers(std::vector<std::string> v) { ntpServers_ = std::move(v); }
    void setNtpOffsetThreshold(std::optional<int64_t> v) { ntpOffsetThreshold_ = v; }

    // 2 × peersNumber + 1, set by init().
    int32_t getAllowedConnections() const { return allowedConnections_; }
    // A snapshot of the live root addresses, in the configured order.
    std::vector<NetworkAddress> getRootAddresses() const;
    // The node has dialled itself: its own address is never dialled again in this run.
    void setMyself(const NodeInfo& nodeInfo);

private:
    struct RootAddresses {
        mutable Mutex mutex;
        std::vector<NetworkAddress> addresses GUARDED_BY(mutex);
    };

    std::vector<std::string> rootNodes_;
    std::optional<int32_t> port_;
    std::optional<std::string> protocolVersion_;
    std::optional<int32_t> bossCount_;
    std::optional<int32_t> backlog_;
    std::optional<int32_t> maxHandshakes_;
    std::optional<int32_t> maxHandshakesPerIp_;
    std::optional<bool> keepAlive_;
    std::optional<int32_t> connectionTimeout_;
    std::optional<int32_t> heartBeatInterval_;
    std::optional<int32_t> peersNumber_;
    std::optional<std::string> configPath_;
    std::optional<int64_t> explorerInterval_;
    std::optional<int64_t> expiry_;
    std::optional<int64_t> syncExpiry_;
    std::optional<int64_t> peerPenalty_;
    int64_t tipCheckTimeout_ = 120000;
    std::optional<int32_t> syncBatchSize_;
    std::vector<std::string> ntpServers_;
    std::optional<int64_t> ntpOffsetThreshold_;

    int32_t allowedConnections_ = 0;
    std::unique_ptr<RootAddresses> root_;
};

}  // namespace velmora
