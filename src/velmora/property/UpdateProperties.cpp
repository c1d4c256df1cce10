/*
 * Overlays the settings found under the prefix onto an object that already holds its defaults.
 */
#include "velmora/property/UpdateProperties.h"

#include "velmora/property/Settings.h"

namespace velmora {

namespace {

std::string key(std::string_view name) { return std::string(UpdateProperties::PREFIX) + "." + std::string(name); }

}  // namespace

UpdateProperties UpdateProperties::fromSettings(const Settings& settings) {
    UpdateProperties p;
    p.bind(settings);
    return p;
}

void UpdateProperties::bind(const Settings& s) {
    // An absent key keeps the current value, as does a blank boolean or number; a malformed one
    // throws SettingsException.
    if (auto v = s.getBoolean(key("enabled"))) enabled_ = *v;
    if (auto v = s.getText(key("url"))) url_ = std::move(*v);
    if (auto v = s.getInt64(key("interval-hours"))) intervalHours_ = *v;
}

}  // namespace velmora
