/*
 * Turns the exposed operations endpoints into GET routes for the HTTP server. exposedBy reads the
 * ids from the settings, the constructor keeps them, and routes() adds a route for each known id
 * among them. The handlers ask ActuatorEndpoints anew at each request, and toHttp carries status,
 * content type and body over unchanged.
 */
#include "velmora/api/actuator/ActuatorController.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/component/observability/ActuatorEndpoints.h"
#include "velmora/property/Settings.h"

namespace velmora {

namespace {

HttpResponse toHttp(ActuatorResponse answer) {
    HttpResponse response;
    response.status = answer.status;
    response.set("Content-Type", std::move(answer.contentType));
    response.body = std::move(answer.body);
    return response;
}

HttpServer::Route getRoute(std::string path, bool json, std::function<ActuatorResponse(const HttpRequest&)> answer) {
    HttpServer::Route route;
    route.path = std::move(path);
    route.crossOrigin = false;
    // Scrapers ask for text formats; the JSON endpoints keep the server's Accept check.
    route.producesJson = json;
    // The callable moves into the handler, so it lives as long as the route and not just for this
    // call.
    route.methods["GET"] = [answer = std::move(answer)](HttpRequest& request, HttpServer::Respond respond) {
        respond(toHttp(answer(request)));
    };
    return route;
}

}  // namespace

ActuatorController::ActuatorController(const ActuatorEndpoints& endpoints, std::set<std::string, std::less<>> exposed)
    : endpoints_(endpoints), exposed_(std::move(exposed)) {}

std::set<std::string, std::less<>> ActuatorController::exposedBy(const Settings& settings) {
    const auto listed = settings.getList(EXPOSURE_KEY);
    // An absent setting differs from an empty list: absent exposes the four endpoints, an empty
    // list exposes none.
    if (!listed) return {"health", "info", "metrics", "prometheus"};
    return {listed->begin(), listed->end()};
}

// The handlers capture this, so the controller and the endpoints it refers to must outlive the
// returned routes. An exposed id that matches none of the four names adds no route.
std::vector<HttpServer::Route> ActuatorController::routes() const {
    std::vector<HttpServer::Route> routes;
    const auto exposed = [this](std::string_view id) { return exposed_.contains(id); };
    if (exposed("health"))
        routes.push_back(getRoute(HEALTH_PATH, true, [this](const HttpRequest&) { return endpoints_.health(); }));
    if (exposed("info"))
        routes.push_back(getRoute(INFO_PATH, true, [this](const HttpRequest&) { return endpoints_.info(); }));
    if (exposed("metrics")) {
        routes.push_back(getRoute(METRICS_PATH, true, [this](const HttpRequest&) { return endpoints_.metrics(); }));
        // The slash separates this route from the exact path above, which lists the meters; what
        // follows it is the meter's name.
        HttpServer::Route meter = getRoute(std::string(METRICS_PATH) + "/", true, [this](const HttpRequest& request) {
            const std::string_view name =
                std::string_view(request.path).substr(std::string_view(METRICS_PATH).size() + 1);
            return endpoints_.metric(name);
        });
        // Matches by prefix, since the names of the meters are not known when the routes are
        // built.
        meter.prefix = true;
        routes.push_back(std::move(meter));
    }
    if (exposed("prometheus")) {
        routes.push_back(
            getRoute(PROMETHEUS_PATH, false, [this](const HttpRequest&) { return endpoints_.prometheus(); }));
    }
    return routes;
}

}  // namespace velmora
