/*
 * Keeps one process-wide string map behind a mutex: install replaces it whole and get looks up one
 * name, each holding the lock for its full body.
 */
#include "velmora/util/LaunchProperties.h"

#include "velmora/util/Mutex.h"

namespace velmora {

namespace {

Mutex gMutex;
// The map itself is what gMutex guards: callers hold it.
std::map<std::string, std::string, std::less<>>& properties() REQUIRES(gMutex) {
    static std::map<std::string, std::string, std::less<>> map;
    return map;
}

}  // namespace

void LaunchProperties::install(std::map<std::string, std::string, std::less<>> values) {
    const LockGuard lock(gMutex);
    properties() = std::move(values);
}

std::optional<std::string> LaunchProperties::get(std::string_view name) {
    const LockGuard lock(gMutex);
    const auto& map = properties();
    const auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    // Copied while the lock is held, so a later install cannot invalidate the caller's string.
    return it->second;
}

}  // namespace velmora
