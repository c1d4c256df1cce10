/*
 * Holds the release check's options, with defaults that apply until bind or a setter replaces
 * them. Values are stored as given, so a zero or negative interval reaches the caller unchanged.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class Settings;

// The periodic release check (settings group "node.update"). Not validated.
class UpdateProperties {
public:
    static constexpr std::string_view PREFIX = "node.update";
    static constexpr std::string_view DEFAULT_URL = "https://download.velmora.org/node/latest.json";

    static UpdateProperties fromSettings(const Settings& settings);
    // Overwrites just the fields whose keys yield a value, so setters called earlier survive for
    // the others.
    void bind(const Settings& settings);

    bool getEnabled() const { return enabled_; }
    const std::string& getUrl() const { return url_; }
    int64_t getIntervalHours() const { return intervalHours_; }

    void setEnabled(bool v) { enabled_ = v; }
    void setUrl(std::string v) { url_ = std::move(v); }
    void setIntervalHours(int64_t v) { intervalHours_ = v; }

private:
    bool enabled_ = true;
    std::string url_{DEFAULT_URL};
    int64_t intervalHours_ = 24;
};

}  // namespace velmora
