#pragma once

#include <string_view>
#include <vector>

#include "velmora/api/server/HttpServer.h"

namespace velmora {

// The interactive API documentation page and its assets, all embedded in the binary and served under
// "/docs/swagger-ui…" as they are (never inside the REST envelope): GET only, no cross-origin access. The page
// loads the API document from "/docs/api-docs".
class SwaggerUiController {
public:
    static constexpr const char* PAGE_PATH = "/docs/swagger-ui.html";
    static constexpr const char* ASSETS_PATH = "/docs/swagger-ui/";

    // One route per embedded file.
    static std::vector<HttpServer::Route> routes();

    // The Content-Type of an asset by its file name's extension.
    static std::string_view contentTypeOf(std::string_view fileName);
};

}  // namespace velmora
