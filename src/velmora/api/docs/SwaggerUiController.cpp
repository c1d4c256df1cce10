/*
 * Turns the embedded documentation files into GET routes for the HTTP server. routes() takes the
 * page first and then the files listed under the asset folder, and passes the URL path of each to
 * fileRoute(). The bytes and the content type are looked up once there, when the route is built,
 * so a request only copies them into a response.
 */
#include "velmora/api/docs/SwaggerUiController.h"

#include <string>
#include <utility>

#include "velmora/util/Resources.h"

namespace velmora {

namespace {

// The page and the assets are named by their paths below "/docs/" among the embedded files.
constexpr std::string_view kDocsPrefix = "/docs/";
constexpr std::string_view kResourcePrefix = "docs/";

HttpServer::Route fileRoute(std::string path) {
    // "/docs/swagger-ui.html" loses its first six characters and becomes the resource name
    // "docs/swagger-ui.html".
    const std::string_view content = Resources::get(std::string(kResourcePrefix) + path.substr(kDocsPrefix.size()));
    const std::string_view type = SwaggerUiController::contentTypeOf(path);
    HttpServer::Route route;
    route.path = std::move(path);
    route.crossOrigin = false;
    route.producesJson = false;
    // The handler holds views, not copies, so the embedded bytes must outlive the route.
    route.methods["GET"] = [content, type](HttpRequest&, HttpServer::Respond respond) {
        HttpResponse response;
        response.set("Content-Type", std::string(type));
        response.body = std::string(content);
        respond(std::move(response));
    };
    return route;
}

}  // namespace

std::vector<HttpServer::Route> SwaggerUiController::routes() {
    std::vector<HttpServer::Route> routes;
    routes.push_back(fileRoute(PAGE_PATH));
    // Gives "docs/swagger-ui/"; the listed names must start with "docs/" too, because that prefix
    // is cut off to form the URL path.
    const std::string assets = std::string(kResourcePrefix) + std::string(ASSETS_PATH).substr(kDocsPrefix.size());
    for (const std::string& name : Resources::list(assets))
        routes.push_back(fileRoute(std::string(kDocsPrefix) + name.substr(kResourcePrefix.size())));
    return routes;
}

std::string_view SwaggerUiController::contentTypeOf(std::string_view fileName) {
    const auto ends = [fileName](std::string_view suffix) { return fileName.ends_with(suffix); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "text/plain; charset=utf-8";
}

}  // namespace velmora
