/*
 * Fills the API limits from the settings group named by PREFIX. fromSettings() starts from the
 * defaults in the class and lets bind() overwrite them key by key, without checking ranges.
 */
#include "velmora/property/ApiRateLimitProperties.h"

#include <string>

#include "velmora/property/Settings.h"

namespace velmora {

namespace {

std::string key(std::string_view name) { return std::string(ApiRateLimitProperties::PREFIX) + "." + std::string(name); }

}  // namespace

ApiRateLimitProperties ApiRateLimitProperties::fromSettings(const Settings& settings) {
    ApiRateLimitProperties p;
    p.bind(settings);
    return p;
}

void ApiRateLimitProperties::bind(const Settings& s) {
    // A lookup that yields no value leaves the field as it was, so binding a second source on the
    // same object changes only what that source provides.
    if (auto v = s.getBoolean(key("enabled"))) enabled_ = *v;
    if (auto v = s.getDouble(key("per-second"))) perSecond_ = *v;
    if (auto v = s.getInt32(key("burst"))) burst_ = *v;
    if (auto v = s.getBoolean(key("trust-proxy"))) trustProxy_ = *v;
    if (auto v = s.getInt32(key("rpc-max-body-bytes"))) rpcMaxBodyBytes_ = *v;
    if (auto v = s.getInt32(key("rpc-max-batch"))) rpcMaxBatch_ = *v;
    if (auto v = s.getInt32(key("ws-max-connections"))) wsMaxConnections_ = *v;
    if (auto v = s.getInt32(key("ws-max-connections-per-client"))) wsMaxConnectionsPerClient_ = *v;
}

}  // namespace velmora
