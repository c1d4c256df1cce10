#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/util/Json.h"

namespace velmora {

// What the release check knows at one moment: the running version, the last manifest's version and url, when
// that manifest was read, and whether its version is newer.
struct UpdateInfo {
    std::string currentVersion;
    std::optional<std::string> latestVersion;
    bool updateAvailable = false;
    std::optional<std::string> url;
    std::optional<int64_t> checkedAt;

    bool operator==(const UpdateInfo&) const = default;
    // "UpdateInfo(currentVersion=…, latestVersion=…, updateAvailable=…, url=…, checkedAt=…)", null for none.
    std::string toString() const;
    // The five members in this order, null for none.
    Json toJson() const;
};

}  // namespace velmora
