#include "velmora/util/LaunchProperties.h"

#include <mutex>

namespace velmora {

namespace {

std::mutex gMutex;
std::map<std::string, std::string, std::less<>>& properties() {
    static std::map<std::string, std::string, std::less<>> map;  // guarded by gMutex
    return map;
}

}  // namespace

void LaunchProperties::install(std::map<std::string, std::string, std::less<>> values) {
    const std::lock_guard lock(gMutex);
    properties() = std::move(values);
}

std::optional<std::string> LaunchProperties::get(std::string_view name) {
    const std::lock_guard lock(gMutex);
    const auto& map = properties();
    const auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace velmora
