#pragma once

#include <string>

namespace velmora {

class Settings;

// The start-up banner: the product name in yellow block letters (the embedded banner.txt, UTF-8), two empty
// lines, then in green the application's name and version from the settings, then the colour reset.
class Banner {
public:
    static constexpr const char* RESOURCE = "banner.txt";
    static constexpr const char* TITLE_KEY = "velmora.application.title";
    static constexpr const char* VERSION_KEY = "velmora.application.version";

    Banner() = delete;

    static std::string text(const Settings& settings);
};

}  // namespace velmora
