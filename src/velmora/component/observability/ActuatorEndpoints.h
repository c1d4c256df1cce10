#pragma once

#include <string>
#include <string_view>

namespace velmora {

class MeterRegistry;
class VelmoraHealthIndicator;

// One answer of an operations endpoint, ready for the HTTP layer to send as it is.
struct ActuatorResponse {
    int status = 200;
    std::string contentType;
    std::string body;
};

// The operations endpoints under /actuator, answered outside the API envelope. Each call reads its figures
// anew; safe from any number of threads; never throws for a figure that cannot be read.
class ActuatorEndpoints {
public:
    static constexpr const char* JSON_CONTENT_TYPE = "application/json";

    ActuatorEndpoints(const VelmoraHealthIndicator& velmoraHealth, const MeterRegistry& meters);

    // GET /actuator/health: {"status", "components": {"velmora": {"status", "details"}}}; 503 when DOWN.
    ActuatorResponse health() const;
    // GET /actuator/info: the node adds nothing of its own.
    ActuatorResponse info() const;
    // GET /actuator/metrics: {"names": [the dotted names, sorted]}.
    ActuatorResponse metrics() const;
    // GET /actuator/metrics/{name}: {"name", "description", "value", "tags"}; value null when the read failed;
    // 404 for an unknown name.
    ActuatorResponse metric(std::string_view name) const;
    // GET /actuator/prometheus: the Prometheus text exposition of every meter.
    ActuatorResponse prometheus() const;

private:
    const VelmoraHealthIndicator& velmoraHealth_;
    const MeterRegistry& meters_;
};

}  // namespace velmora
