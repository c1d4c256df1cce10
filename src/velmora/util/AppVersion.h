#pragma once

#include <string_view>

namespace velmora {

// The two version texts the node reports. They are constants of the program, not settings, and not the
// build's own project version.
struct AppVersion {
    // The node software: the release check compares with it, node information and the API document show it.
    static constexpr std::string_view SOFTWARE = "0.1.14";
    // The API: the REST envelope's version and node information.
    static constexpr std::string_view API = "1.1.0";
};

}  // namespace velmora
