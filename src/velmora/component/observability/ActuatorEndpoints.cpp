/*
 * Turns the health report and the meter readings into complete HTTP answers with status, content
 * type and body. The JSON answers go through one helper, while the Prometheus text is passed on as
 * the registry wrote it. Nothing is cached here, and both collaborators are held by reference, so
 * they must outlive this object.
 */
#include "velmora/component/observability/ActuatorEndpoints.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "velmora/component/observability/Health.h"
#include "velmora/component/observability/MeterRegistry.h"
#include "velmora/component/observability/VelmoraHealthIndicator.h"
#include "velmora/util/Json.h"

namespace velmora {

namespace {

constexpr int kOk = 200;
constexpr int kNotFound = 404;
constexpr int kServiceUnavailable = 503;

ActuatorResponse json(int status, const Json& body) {
    return ActuatorResponse{status, ActuatorEndpoints::JSON_CONTENT_TYPE, body.write()};
}

// JSON has no NaN or infinity: a figure that is not a finite number is written as null.
Json numberOf(double value) {
    // Tested before formatting, because fmt would write "nan" or "inf", which a JSON parser
    // rejects.
    if (!std::isfinite(value)) return Json::null();
    return Json::number(fmt::format("{}", value));
}

}  // namespace

ActuatorEndpoints::ActuatorEndpoints(const VelmoraHealthIndicator& velmoraHealth, const MeterRegistry& meters)
    : velmoraHealth_(velmoraHealth), meters_(meters) {}

ActuatorResponse ActuatorEndpoints::health() const {
    // Taken once, so that the HTTP status and the body describe the same moment even if the node's
    // state changes meanwhile.
    const Health velmora = velmoraHealth_.health();
    // The worst of the components; the node's own is the only one.
    const HealthStatus overall = velmora.status;
    const Json body = Json::object({
        {"status", Json::string(std::string(toString(overall)))},
        {"components", Json::object({{"velmora", velmora.toJson()}})},
    });
    return json(overall == HealthStatus::UP ? kOk : kServiceUnavailable, body);
}

// An empty JSON object with status 200, not an empty body.
ActuatorResponse ActuatorEndpoints::info() const { return json(kOk, Json::object()); }

ActuatorResponse ActuatorEndpoints::metrics() const {
    Json names = Json::array();
    // Lists names without running a source, so a failing gauge is still listed.
    for (std::string& name : meters_.names()) names.push(Json::string(std::move(name)));
    return json(kOk, Json::object({{"names", std::move(names)}}));
}

ActuatorResponse ActuatorEndpoints::metric(std::string_view name) const {
    // The lookup also runs the gauge's source. A failed read still yields a reading, so it is
    // answered with 200 and a null value; 404 is kept for a name that was never registered.
    auto reading = meters_.find(name);
    if (!reading) return json(kNotFound, Json::object({{"error", Json::string("No such metric")}}));
    Json tags = Json::object();
    for (const auto& [tag, value] : meters_.commonTags()) tags.set(tag, Json::string(value));
    return json(kOk, Json::object({
                         {"name", Json::string(std::move(reading->name))},
                         {"description", Json::string(std::move(reading->description))},
                         {"value", numberOf(reading->value)},
                         {"tags", std::move(tags)},
                     }));
}

// The NaN of a failed read is not turned into null here, since the text format, unlike JSON, can
// express it.
ActuatorResponse ActuatorEndpoints::prometheus() const {
    return ActuatorResponse{kOk, MeterRegistry::PROMETHEUS_CONTENT_TYPE, meters_.scrape()};
}

}  // namespace velmora
