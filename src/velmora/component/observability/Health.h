#pragma once

#include <string_view>

#include "velmora/util/Json.h"

namespace velmora {

enum class HealthStatus { UP, DOWN };

constexpr std::string_view toString(HealthStatus status) noexcept { return status == HealthStatus::UP ? "UP" : "DOWN"; }

// One component of the health report: its status and its details, in the order they were added.
struct Health {
    HealthStatus status = HealthStatus::UP;
    Json details = Json::object();

    // {"status": ..., "details": {...}}
    Json toJson() const {
        return Json::object({{"status", Json::string(std::string(toString(status)))}, {"details", details}});
    }
};

}  // namespace velmora
