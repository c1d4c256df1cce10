/*
 * Answers the site root and two shallow GET patterns with one embedded HTML page. The page is
 * picked from the given files once, at registration, and nine routes share one handler logic that
 * either sends it or falls back to the router's not-found answer.
 */
#include "velmora/api/rest/BrowserRoutes.h"

#include <memory>

#include "velmora/api/rest/RestRouter.h"

namespace velmora {

void BrowserRoutes::addTo(RestRouter& router, std::vector<EmbeddedFile> files) {
    // Shared, so the handler copies held by the routes do not each duplicate the page's content.
    std::shared_ptr<const EmbeddedFile> index;
    for (auto& file : files) {
        // If the name occurs twice, the later file wins; files with other names are dropped.
        if (file.name == INDEX) index = std::make_shared<const EmbeddedFile>(std::move(file));
    }
    const auto forward = [&router, index](const RestCall& call) {
        RestResult result;
        if (index) {
            HttpResponse page;
            page.status = 200;
            page.set("Content-Type", index->mediaType);
            page.body = index->content;
            result.raw = std::move(page);
        } else {
            result.raw = router.notFound(call.request.path);
        }
        return result;
    };
    const auto add = [&](std::string method, std::string path, bool crossOrigin) {
        RestEndpoint endpoint;
        endpoint.method = std::move(method);
        endpoint.path = std::move(path);
        endpoint.hidden = true;
        endpoint.crossOrigin = crossOrigin;
        endpoint.jsonOnly = false;
        endpoint.produces = "text/html";
        endpoint.handler = forward;
        router.add(std::move(endpoint));
    };
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) add(method, "/", true);
    add("GET", std::string("/") + FIRST_SEGMENT, false);
    add("GET", std::string("/") + FIRST_SEGMENT + "/" + SECOND_SEGMENT, false);
}

}  // namespace velmora
