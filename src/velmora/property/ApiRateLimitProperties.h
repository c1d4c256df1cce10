#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

class Settings;

// The per-client request limiter and the JSON-RPC size limits (settings group "node.api-rate-limit").
// Not validated: every readable value is used as it is.
class ApiRateLimitProperties {
public:
    static constexpr std::string_view PREFIX = "node.api-rate-limit";

    static ApiRateLimitProperties fromSettings(const Settings& settings);
    void bind(const Settings& settings);

    bool getEnabled() const { return enabled_; }
    double getPerSecond() const { return perSecond_; }
    int32_t getBurst() const { return burst_; }
    bool getTrustProxy() const { return trustProxy_; }
    int32_t getRpcMaxBodyBytes() const { return rpcMaxBodyBytes_; }
    int32_t getRpcMaxBatch() const { return rpcMaxBatch_; }
    // Open WebSocket connections at "/rpc/ws": of the whole server and of one client address.
    int32_t getWsMaxConnections() const { return wsMaxConnections_; }
    int32_t getWsMaxConnectionsPerClient() const { return wsMaxConnectionsPerClient_; }

    void setEnabled(bool v) { enabled_ = v; }
    void setPerSecond(double v) { perSecond_ = v; }
    void setBurst(int32_t v) { burst_ = v; }
    void setTrustProxy(bool v) { trustProxy_ = v; }
    void setRpcMaxBodyBytes(int32_t v) { rpcMaxBodyBytes_ = v; }
    void setRpcMaxBatch(int32_t v) { rpcMaxBatch_ = v; }
    void setWsMaxConnections(int32_t v) { wsMaxConnections_ = v; }
    void setWsMaxConnectionsPerClient(int32_t v) { wsMaxConnectionsPerClient_ = v; }

private:
    bool enabled_ = true;
    double perSecond_ = 20.0;
    int32_t burst_ = 40;
    bool trustProxy_ = false;
    int32_t rpcMaxBodyBytes_ = 524288;
    int32_t rpcMaxBatch_ = 50;
    int32_t wsMaxConnections_ = 1024;
    int32_t wsMaxConnectionsPerClient_ = 64;
};

}  // namespace velmora
