#pragma once

#include <functional>
#include <string>

#include "velmora/api/server/HttpServer.h"
#include "velmora/util/Json.h"

namespace velmora {

class RestRouter;
class Settings;

// The machine-readable description of the REST API: the document's information and servers, the operations
// generated from the REST route table (hidden endpoints left out), and the rewrite that wraps every documented
// answer in the REST envelope, so that the document shows what clients really receive.
class OpenApiConfig {
public:
    static constexpr const char* DOCS_PATH = "/docs/api-docs";
    static constexpr const char* PUBLIC_URL_KEY = "velmora.api.public-url";
    static constexpr const char* ENVELOPE = "RestResponse";
    // The local server entry is always this port, whatever server.port says.
    static constexpr int LOCAL_PORT = 7019;

    using Customizer = std::function<void(Json& document)>;

    explicit OpenApiConfig(std::string publicUrl);
    static OpenApiConfig fromSettings(const Settings& settings);

    // The document without paths: version, information, servers, and an empty set of reusable components.
    Json openAPI() const;
    // Wraps every answer schema in the envelope; a second application changes nothing more.
    static Customizer envelopeCustomizer();

    // The whole document: openAPI(), the route table's tags, paths and schemas, then the envelope rewrite.
    Json document(const RestRouter& router) const;

    // Serves the document, built once from the router as it is now, outside the envelope.
    HttpServer::Route route(const RestRouter& router) const;

private:
    std::string publicUrl_;
};

}  // namespace velmora
