#pragma once

#include <set>
#include <string>
#include <vector>

#include "velmora/api/server/HttpServer.h"

namespace velmora {

class ActuatorEndpoints;
class Settings;

// The operations endpoints under "/actuator" on the HTTP port: GET only, answered as the endpoints write them
// (never inside the REST envelope), no authentication and no cross-origin permission. Only the endpoints the
// settings expose are served; the others answer 404 like any unknown path.
class ActuatorController {
public:
    static constexpr const char* HEALTH_PATH = "/actuator/health";
    static constexpr const char* INFO_PATH = "/actuator/info";
    static constexpr const char* METRICS_PATH = "/actuator/metrics";
    static constexpr const char* PROMETHEUS_PATH = "/actuator/prometheus";

    static constexpr const char* EXPOSURE_KEY = "management.endpoints.web.exposure.include";

    // `exposed`: endpoint ids among "health", "info", "metrics", "prometheus".
    ActuatorController(const ActuatorEndpoints& endpoints, std::set<std::string, std::less<>> exposed);

    // The ids of the exposure setting; all four when the setting is absent.
    static std::set<std::string, std::less<>> exposedBy(const Settings& settings);

    // The routes for the server; one meter is read at "/actuator/metrics/{dotted name}".
    std::vector<HttpServer::Route> routes() const;

private:
    const ActuatorEndpoints& endpoints_;
    std::set<std::string, std::less<>> exposed_;
};

}  // namespace velmora
