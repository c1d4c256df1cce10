/*
 * Builds the HTTP server's settings, keeping the default port when none is set and refusing one
 * outside 0-65535 with a SettingsException.
 */
#include "velmora/property/ServerProperties.h"

#include <string>

#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"

namespace velmora {

ServerProperties ServerProperties::fromSettings(const Settings& settings) {
    ServerProperties p;
    if (auto v = settings.getInt32(std::string(PREFIX) + ".port")) p.port_ = *v;
    if (p.port_ < 0 || p.port_ > 65535) {
        throw SettingsException("server.port must be a port number (0-65535), not " + std::to_string(p.port_));
    }
    return p;
}

}  // namespace velmora
