#pragma once

#include <spdlog/spdlog.h>

#include <utility>

namespace velmora {

// An ERROR line from a place that must not throw (a thread's top, a destructor): a failure to format or write
// the line is swallowed.
template <class... Args>
void logErrorQuietly(spdlog::logger& logger, fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        logger.error(format, std::forward<Args>(args)...);
    } catch (...) {
    }
}

}  // namespace velmora
