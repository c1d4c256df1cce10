/*
 * Assembles the coloured start-up text as one string and leaves printing to the caller.
 */
#include "velmora/config/Banner.h"

#include "velmora/property/Settings.h"
#include "velmora/util/Resources.h"

namespace velmora {

std::string Banner::text(const Settings& settings) {
    std::string out = "\033[33m";
    out += Resources::get(RESOURCE);
    // With this line end in place, the next two line feeds give two blank lines.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n\n\033[32m";
    out += "Application Name: " + settings.getText(TITLE_KEY).value_or("") + "\n";
    out += "Application Version: " + settings.getText(VERSION_KEY).value_or("") + "\n";
    out += "\033[0m";
    return out;
}

}  // namespace velmora
