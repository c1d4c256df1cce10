#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// One refused setting: the key, the record field it binds, the rejected value as it may be shown (secrets
// masked; none when absent) and the reason.
struct SettingsViolation {
    std::string key;
    std::string record;  // e.g. "NodeProperties"
    std::string field;   // e.g. "peersNumber"
    std::optional<std::string> value;
    std::string message;  // e.g. "must not be null"

    std::string describe() const;
};

// Settings that cannot be read or that break a constraint: the start stops with this message, which names
// the key and never carries a secret.
class SettingsException : public std::runtime_error {
public:
    explicit SettingsException(const std::string& message);
    explicit SettingsException(std::vector<SettingsViolation> violations);

    // Empty for a reading failure; one entry per broken constraint for a validation refusal.
    const std::vector<SettingsViolation>& violations() const noexcept { return violations_; }

private:
    std::vector<SettingsViolation> violations_;
};

}  // namespace velmora
