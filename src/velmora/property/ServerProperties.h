/*
 * Holds the HTTP server's port, 7019 by default; fromSettings() checks the range, whereas
 * setPort() stores the number as given.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

class Settings;

// The HTTP server's settings (group "server").
class ServerProperties {
public:
    static constexpr std::string_view PREFIX = "server";

    static ServerProperties fromSettings(const Settings& settings);

    int32_t getPort() const { return port_; }
    void setPort(int32_t v) { port_ = v; }

private:
    int32_t port_ = 7019;
};

}  // namespace velmora
