#pragma once

#include <vector>

#include "velmora/api/server/HttpServer.h"

namespace velmora {

class ActuatorEndpoints;

// The operations endpoints under "/actuator" on the HTTP port: GET only, answered as the endpoints write them
// (never inside the REST envelope), no authentication and no cross-origin permission.
class ActuatorController {
public:
    static constexpr const char* HEALTH_PATH = "/actuator/health";
    static constexpr const char* INFO_PATH = "/actuator/info";
    static constexpr const char* METRICS_PATH = "/actuator/metrics";
    static constexpr const char* PROMETHEUS_PATH = "/actuator/prometheus";

    explicit ActuatorController(const ActuatorEndpoints& endpoints);

    // The routes for the server; one meter is read at "/actuator/metrics/{dotted name}".
    std::vector<HttpServer::Route> routes() const;

private:
    const ActuatorEndpoints& endpoints_;
};

}  // namespace velmora
