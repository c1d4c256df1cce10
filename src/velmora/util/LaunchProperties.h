#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The process's launch properties: the -Dname=value arguments it was started with. Installed once by
// the settings loader at start; readable from any thread.
class LaunchProperties {
public:
    LaunchProperties() = delete;

    static void install(std::map<std::string, std::string, std::less<>> properties);
    static std::optional<std::string> get(std::string_view name);
};

}  // namespace velmora
