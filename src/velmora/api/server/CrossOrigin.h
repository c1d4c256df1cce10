#pragma once

#include <optional>
#include <string_view>

#include "velmora/api/server/HttpMessage.h"
#include "velmora/api/server/HttpServer.h"

namespace velmora {

// Cross-origin permission for every origin (no credentials), and the Accept test of JSON routes.
class CrossOrigin {
public:
    CrossOrigin() = delete;

    static constexpr std::string_view MAX_AGE = "1800";

    // An OPTIONS request with "Origin" and "Access-Control-Request-Method".
    static bool isPreflight(const HttpRequest& request);
    // Allows the route's own methods and whatever request headers the browser names; 403 otherwise.
    static HttpResponse preflight(const HttpRequest& request, const HttpServer::Route& route);
    // The header of an allowed cross-origin answer.
    static void decorate(HttpResponse& response);
    // False when the header names media types and none of them admits "application/json".
    static bool acceptsJson(std::optional<std::string_view> accept);
    // The same test for any "type/subtype" in lower case.
    static bool accepts(std::optional<std::string_view> accept, std::string_view mediaType);
};

}  // namespace velmora
