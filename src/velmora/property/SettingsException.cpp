/*
 * Turns refused settings into the text that what() returns, one indented line per violation under
 * a common heading.
 */
#include "velmora/property/SettingsException.h"

namespace velmora {

namespace {

std::string joined(const std::vector<SettingsViolation>& violations) {
    std::string out = "Invalid settings:";
    for (const SettingsViolation& v : violations) {
        out += "\n  - ";
        out += v.describe();
    }
    return out;
}

}  // namespace

std::string SettingsViolation::describe() const {
    std::string out = key + " (" + record + "." + field + ")";
    // An absent value drops this part, while an empty one still shows as = "".
    if (value) out += " = \"" + *value + "\"";
    out += ": " + message;
    return out;
}

SettingsException::SettingsException(const std::string& message) : std::runtime_error(message) {}

// The base class is initialised before the member, so the message is built before the list is
// moved away.
SettingsException::SettingsException(std::vector<SettingsViolation> violations)
    : std::runtime_error(joined(violations)), violations_(std::move(violations)) {}

}  // namespace velmora
