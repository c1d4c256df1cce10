/*
 * Renders one snapshot of the release check in two forms from the same members: a single line of
 * text in which a missing value reads as the word null, and a JSON object in which it is a real
 * JSON null.
 */
#include "velmora/component/update/UpdateInfo.h"

namespace velmora {

namespace {

std::string orNull(const std::optional<std::string>& v) { return v ? *v : "null"; }

// Unlike orNull, this keeps a stored text "null" apart from a missing value, since the text
// becomes a quoted JSON string.
Json textOrNull(const std::optional<std::string>& v) { return v ? Json::string(*v) : Json::null(); }

}  // namespace

std::string UpdateInfo::toString() const {
    return "UpdateInfo(currentVersion=" + currentVersion + ", latestVersion=" + orNull(latestVersion) +
           ", updateAvailable=" + (updateAvailable ? "true" : "false") + ", url=" + orNull(url) +
           ", checkedAt=" + (checkedAt ? std::to_string(*checkedAt) : "null") + ")";
}

Json UpdateInfo::toJson() const {
    return Json::object({{"currentVersion", Json::string(currentVersion)},
                         {"latestVersion", textOrNull(latestVersion)},
                         {"updateAvailable", Json::boolean(updateAvailable)},
                         {"url", textOrNull(url)},
                         {"checkedAt", checkedAt ? Json::number(*checkedAt) : Json::null()}});
}

}  // namespace velmora
