#pragma once

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>

namespace velmora::httpserver {

// The server's logger, shared by its threads and sessions.
std::shared_ptr<spdlog::logger> logger();

// Runs `f`; what it throws is logged as the failure of `what` and goes no further.
template <class F>
void guarded(const char* what, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        logger()->error("{} failed: {}", what, e.what());
    } catch (...) {
        logger()->error("{} failed", what);
    }
}

}  // namespace velmora::httpserver
