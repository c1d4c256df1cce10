#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/util/Decimal.h"

namespace velmora {

// One value as its source holds it.
struct SettingValue {
    std::string text;                 // the scalar; for a list its entries joined by ","
    bool yamlPlain = false;           // an unquoted scalar of a settings file: a YAML number or boolean first
    bool isList = false;              // a sequence of a settings file
    std::vector<SettingValue> items;  // its entries
    std::string origin;               // where it came from, e.g. "application.yml" or "environment variable NODE_PORT"
};

// The node's settings: the embedded settings file, the active profile's file, environment variables,
// launch properties (-Dname=value) and command-line overrides (--key=value); a later source wins.
// Keys are kebab-case with dots ("node.peers-number"); a key's environment form is upper case with "_"
// for "." and "-" ("NODE_PEERS_NUMBER"). Values may hold ${NAME} or ${NAME:default} placeholders, which
// resolve against the settings themselves (so against the environment too, by exact variable name).
// Immutable once loaded; safe to read from any thread.
class Settings {
public:
    using Map = std::map<std::string, std::string, std::less<>>;
    // Returns the content of a settings file by name ("application.yml", "application-first.yml").
    using FileSource = std::function<std::optional<std::string>(std::string_view fileName)>;

    static constexpr std::string_view BASE_FILE = "application.yml";
    static constexpr std::string_view PROFILE_KEY = "profile";                  // --profile=NAME, -Dprofile=NAME
    static constexpr std::string_view PROFILE_ENVIRONMENT = "VELMORA_PROFILE";  // or this variable
    static constexpr std::string_view EMBEDDED_DATABASE_PROFILE = "embedded";
    static constexpr std::string_view MASK = "******";

    // This process: the embedded files, the process environment and argv[1..]. Installs the launch
    // properties for the whole process (LaunchProperties).
    static Settings fromProcess(int argc, const char* const* argv);
    // Throws SettingsException for a malformed argument, an unknown profile or an unreadable file.
    static Settings load(const std::vector<std::string>& args, const Map& environment);
    static Settings load(const std::vector<std::string>& args, const Map& environment, const FileSource& files);
    static FileSource embeddedFiles();

    // The file name of a profile ("application-first.yml").
    static std::string profileFile(std::string_view profile);

    const std::optional<std::string>& activeProfile() const noexcept { return profile_; }
    const Map& launchProperties() const noexcept { return launch_; }
    const Map& commandLine() const noexcept { return commandLine_; }

    // The value of highest precedence, placeholders resolved; none when no source names the key.
    // SettingsException when a placeholder cannot be resolved.
    std::optional<SettingValue> find(std::string_view key) const;
    // Its raw text (a list's entries joined by ","); none when no source names the key.
    std::optional<std::string> getProperty(std::string_view key) const;
    bool contains(std::string_view key) const;

    // Typed reads, SettingsException naming the key when the value cannot be read as the type.
    // Text: none when absent; an unquoted YAML number or boolean becomes its canonical text.
    std::optional<std::string> getText(std::string_view key) const;
    // Numbers and booleans: none when absent or empty (blank).
    std::optional<int32_t> getInt32(std::string_view key) const;
    std::optional<int64_t> getInt64(std::string_view key) const;
    std::optional<bool> getBoolean(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<Decimal> getDecimal(std::string_view key) const;
    // None when absent; an empty value is the empty list. A text is split at "," and each entry trimmed.
    std::optional<std::vector<std::string>> getList(std::string_view key) const;

    // The conversions behind the typed reads.
    static std::string toText(const SettingValue& value);
    static std::optional<int32_t> toInt32(std::string_view key, const SettingValue& value);
    static std::optional<int64_t> toInt64(std::string_view key, const SettingValue& value);
    static std::optional<bool> toBoolean(std::string_view key, const SettingValue& value);
    static std::optional<double> toDouble(std::string_view key, const SettingValue& value);
    static std::optional<Decimal> toDecimal(std::string_view key, const SettingValue& value);
    static std::vector<std::string> toList(const SettingValue& value);

    // The canonical text of a double: the fewest digits that read back as the same value, at least one
    // fractional digit, positional from 10^-3 up to 10^7 and "d.dddE<exp>" outside.
    static std::string doubleText(double value);

    static std::string environmentName(std::string_view key);
    // Keys whose values are never shown: anything ending in "secret" or "password" (DB_PASSWORD too).
    static bool isSecretKey(std::string_view key);
    // The value as it may appear in a message or log: secrets masked, credentials inside a database
    // address (DB_URL, *.datasource.url) masked.
    static std::string printable(std::string_view key, std::string_view value);

private:
    using Layer = std::map<std::string, SettingValue, std::less<>>;

    std::optional<SettingValue> findRaw(std::string_view key) const;
    SettingValue resolved(std::string_view key, SettingValue value, std::vector<std::string>& visiting) const;
    std::string resolveText(std::string_view key, std::string_view text, std::vector<std::string>& visiting,
                            std::size_t depth) const;

    std::vector<Layer> files_;  // base first, then the profile's
    Map environment_;
    Map launch_;
    Map commandLine_;
    std::optional<std::string> profile_;
};

}  // namespace velmora
