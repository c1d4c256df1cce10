/*
 * Writes the OpenAPI description of the REST endpoints and serves it as one ready text. document()
 * starts from the fixed frame of openAPI(), turns each visible endpoint of the router into an
 * operation, and gathers on the way the tags and schema names in use, so that the frame can be
 * completed with them. As the last step the envelope customizer rewrites the answer schemas,
 * because the endpoints describe just their payload while clients receive it wrapped. route()
 * renders the result once and hands out that copy.
 */
#include "velmora/api/docs/OpenApiConfig.h"

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "velmora/api/rest/RestRouter.h"
#include "velmora/property/Settings.h"
#include "velmora/util/AppVersion.h"

namespace velmora {

namespace {

constexpr const char* kDescription =
    "REST API of a Velmora node (base path `/api/v1/`). Every response body is the envelope "
    "`{timestamp, version, payload}` (`version` = API version 1.1.0); errors carry "
    "`payload: {status, message, type?}`. Transactions are signed client-side and POSTed; the node never holds "
    "keys. JSON-RPC 2.0 is also served at `POST /rpc` and `ws://\u2026/rpc/ws` (not part of this document \u2014 "
    "see the developer guide \u00a72.14).";
constexpr const char* kEnvelopeDescription =
    "Envelope added to every REST body: `timestamp` (ms), `version` (API version), `payload` (the documented "
    "type, or `{status, message, type?}` on errors).";
constexpr const char* kSite = "https://velmora.org";
constexpr const char* kJson = "application/json";
// Serves twice: as the order of the operations within a path, and as the filter that tells
// operations from other members of a path item. A method outside this list does not reach the
// document.
constexpr std::array<std::string_view, 8> kMethods = {"get",     "put",  "post",  "delete",
                                                      "options", "head", "patch", "trace"};

Json text(std::string_view value) { return Json::string(std::string(value)); }

// The last member of that name, for changing in place; nullptr when absent or not an object.
Json* member(Json& object, std::string_view key) {
    if (!object.isObject()) return nullptr;
    auto& members = object.asObject();
    // Searches from the back, so of two members with the same name the later one is found.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

// The member of that name, added empty when absent.
Json& memberOrAdd(Json& object, const std::string& key) {
    if (Json* found = member(object, key)) return *found;
    object.set(key, Json::object());
    // Looked up again after the insertion, so that the reference points at the stored member and
    // not at the temporary. The argument must be a JSON object, since member() gives nullptr for
    // anything else.
    return *member(object, key);
}

Json timestampSchema() { return Json::object({{"type", text("integer")}, {"format", text("int64")}}); }
Json versionSchema() { return Json::object({{"type", text("string")}, {"example", text(AppVersion::API)}}); }

// The general envelope listed among the components, with an open payload. It has no title, unlike
// the inline envelopes that wrapped() makes around a particular payload.
Json envelopeSchema() {
    return Json::object({{"type", text("object")},
                         {"description", text(kEnvelopeDescription)},
                         {"properties", Json::object({{"timestamp", timestampSchema()},
                                                      {"version", versionSchema()},
                                                      {"payload", Json::object({{"type", text("object")}})}})}});
}

Json wrapped(Json payload) {
    return Json::object({{"type", text("object")},
                         {"title", text(OpenApiConfig::ENVELOPE)},
                         {"properties", Json::object({{"timestamp", timestampSchema()},
                                                      {"version", versionSchema()},
                                                      {"payload", std::move(payload)}})}});
}

// Recognises a schema that is wrapped already, so running the customizer twice does not nest one
// envelope in another.
bool titledEnvelope(const Json& schema) {
    const Json* title = schema.find("title");
    return title != nullptr && title->isString() && title->asString() == OpenApiConfig::ENVELOPE;
}

void wrapEnvelope(Json& document) {
    Json* components = member(document, "components");
    // A document without components is left as it is, its answers included.
    if (components == nullptr) return;
    Json* schemas = member(*components, "schemas");
    // A value of another type is replaced by an empty object, because the envelope is about to be
    // set as its member.
    if (schemas != nullptr && !schemas->isObject()) *schemas = Json::object();
    if (schemas == nullptr) schemas = &memberOrAdd(*components, "schemas");
    schemas->set(OpenApiConfig::ENVELOPE, envelopeSchema());

    Json* paths = member(document, "paths");
    if (paths == nullptr || !paths->isObject()) return;
    for (auto& [path, item] : paths->asObject()) {
        for (const std::string_view method : kMethods) {
            // Gives nullptr for methods the path lacks and for items that are not objects; such
            // entries are skipped and the walk goes on.
            Json* operation = member(item, method);
            Json* responses = operation != nullptr ? member(*operation, "responses") : nullptr;
            if (responses == nullptr || !responses->isObject()) continue;
            for (auto& [status, response] : responses->asObject()) {
                Json* content = member(response, "content");
                if (content == nullptr || !content->isObject()) continue;
                for (auto& [mediaType, media] : content->asObject()) {
                    Json* schema = member(media, "schema");
                    // The old schema moves into the payload before the new one is assigned over
                    // it: a "$ref" directly under "schema" ends up under "properties", "payload".
                    // Other members of the media type stay untouched.
                    if (schema == nullptr || titledEnvelope(*schema)) continue;
                    *schema = wrapped(std::move(*schema));
                }
            }
        }
    }
}

// "{name:rule}" is a routing detail; the document names only the variable.
std::string documentedPath(std::string_view pattern) {
    std::string out;
    bool inRule = false;
    int depth = 0;
    for (const char c : pattern) {
        // The depth counts nested braces, since a rule may hold its own: "/x/{id:[0-9]{3}}" gives
        // "/x/{id}". The inner brace raises the depth from 1 to 2, its partner lowers it to 1, and
        // just the last one reaches 0 and is written. The counter changes inside the condition,
        // also when the condition fails.
        if (c == '{' && depth++ == 0) {
            out += c;
            continue;
        }
        if (c == '}' && --depth == 0) {
            inRule = false;
            out += c;
            continue;
        }
        // Just a colon directly inside the outer braces starts a rule; one in the plain part of
        // the path is copied.
        if (depth == 1 && c == ':' && !inRule) inRule = true;
        if (!inRule) out += c;
    }
    return out;
}

// A typed example when the text is a value of the parameter's type, the text itself otherwise.
Json example(const RestParam& param) {
    if (param.type == "boolean" || param.type == "integer" || param.type == "number") {
        try {
            Json value = Json::parse(param.example);
            // For an integer, "5" becomes the number 5, while "true" parses but is of the wrong
            // kind and stays text, as does "null". Text that does not parse raises JsonException,
            // which is dropped here because the text itself is then the answer.
            if ((param.type == "boolean") == value.isBool() && (value.isBool() || value.isNumber())) return value;
        } catch (const JsonException&) {
        }
    }
    return text(param.example);
}

Json reference(const std::string& schema) { return Json::object({{"$ref", text("#/components/schemas/" + schema)}}); }

Json parameter(const RestParam& param) {
    Json out = Json::object({{"name", text(param.name)}, {"in", text(param.in)}});
    if (!param.description.empty()) out.set("description", text(param.description));
    // OpenAPI demands that path parameters be marked as required, so the endpoint's own flag does
    // not count for them.
    out.set("required", Json::boolean(param.required || param.in == "path"));
    out.set("schema", Json::object({{"type", text(param.type.empty() ? "string" : param.type)}}));
    if (!param.example.empty()) out.set("example", example(param));
    return out;
}

// Besides its result it adds the schema names it refers to into the caller's set; document()
// defines them later, and without that the references would point at nothing.
Json operation(const RestEndpoint& endpoint, std::set<std::string>& schemas) {
    const std::string mediaType = endpoint.produces.empty() ? kJson : endpoint.produces;
    Json out = Json::object();
    if (!endpoint.tag.empty()) out.set("tags", Json::array({text(endpoint.tag)}));
    if (!endpoint.summary.empty()) out.set("summary", text(endpoint.summary));
    if (!endpoint.description.empty()) out.set("description", text(endpoint.description));

    Json parameters = Json::array();
    for (const RestParam& param : endpoint.parameters) parameters.push(parameter(param));
    if (!endpoint.pageRequestDescription.empty()) {
        schemas.insert("AppPageRequest");
        parameters.push(Json::object({{"name", text("pageRequest")},
                                      {"in", text("query")},
                                      {"description", text(endpoint.pageRequestDescription)},
                                      {"required", Json::boolean(false)},
                                      {"schema", reference("AppPageRequest")}}));
    }
    // The list is left out altogether when there is nothing to put in it.
    if (!parameters.asArray().empty()) out.set("parameters", std::move(parameters));

    if (!endpoint.requestBody.empty()) {
        schemas.insert(endpoint.requestBody);
        Json body = Json::object();
        if (!endpoint.requestBodyDescription.empty()) body.set("description", text(endpoint.requestBodyDescription));
        // The request body is described as JSON whatever media type the endpoint produces; that
        // type applies to the answers.
        body.set("content", Json::object({{kJson, Json::object({{"schema", reference(endpoint.requestBody)}})}}));
        body.set("required", Json::boolean(true));
        out.set("requestBody", std::move(body));
    }

    std::vector<RestAnswerDoc> answers = endpoint.answers;
    // OpenAPI wants at least one response for an operation, so an endpoint without documented
    // answers gets a plain 200. The list is a copy, which leaves the endpoint unchanged.
    if (answers.empty()) answers.push_back({200, "OK", ""});
    Json responses = Json::object();
    for (const RestAnswerDoc& answer : answers) {
        // Three cases: an empty schema name stays this open object, the INT64 marker becomes an
        // inline integer, and other names become references. The marker is tested first, so it
        // does not land among the named schemas.
        Json schema = Json::object({{"type", text("object")}});
        if (answer.schema == RestAnswerDoc::INT64) {
            schema = Json::object({{"type", text("integer")}, {"format", text("int64")}});
        } else if (!answer.schema.empty()) {
            schemas.insert(answer.schema);
            schema = reference(answer.schema);
        }
        responses.set(
            std::to_string(answer.status),
            Json::object({{"description", text(answer.description.empty() ? "OK" : answer.description)},
                          {"content", Json::object({{mediaType, Json::object({{"schema", std::move(schema)}})}})}}));
    }
    out.set("responses", std::move(responses));
    return out;
}

std::string lower(std::string_view method) {
    std::string out(method);
    for (char& c : out) {
        // Converts ASCII letters without regard to the locale; the result must match the
        // lower-case names in kMethods, or the operation is lost when the path is put in order.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

OpenApiConfig::OpenApiConfig(std::string publicUrl) : publicUrl_(std::move(publicUrl)) {}

OpenApiConfig OpenApiConfig::fromSettings(const Settings& settings) {
    // An absent setting becomes an empty text, which openAPI() takes as no public node.
    return OpenApiConfig(settings.getText(PUBLIC_URL_KEY).value_or(""));
}

Json OpenApiConfig::openAPI() const {
    Json servers = Json::array();
    servers.push(Json::object(
        {{"url", text("http://127.0.0.1:" + std::to_string(LOCAL_PORT))}, {"description", text("Local node")}}));
    // A URL of nothing but blanks counts as unset, and the local node is then the one server
    // listed.
    if (publicUrl_.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
        // OpenAPI appends paths that begin with a slash to the server's URL, so trailing slashes
        // are cut to avoid a double one.
        std::string url = publicUrl_;
        while (!url.empty() && url.back() == '/') url.pop_back();
        servers.push(Json::object({{"url", text(url)}, {"description", text("Public node")}}));
    }
    // The order of these members carries over into the finished document, and the empty "schemas"
    // object is what document() fills.
    return Json::object(
        {{"openapi", text("3.0.1")},
         {"info", Json::object({{"title", text("Velmora Node API")},
                                {"description", text(kDescription)},
                                {"contact", Json::object({{"name", text("Velmora")}, {"url", text(kSite)}})},
                                {"license", Json::object({{"name", text("Velmora licence")}, {"url", text(kSite)}})},
                                {"version", text(AppVersion::SOFTWARE)}})},
         {"servers", std::move(servers)},
         {"components", Json::object({{"schemas", Json::object()}})}});
}

OpenApiConfig::Customizer OpenApiConfig::envelopeCustomizer() { return &wrapEnvelope; }

Json OpenApiConfig::document(const RestRouter& router) const {
    Json doc = openAPI();
    std::set<std::string> schemas;
    std::set<std::string> usedTags;
    Json paths = Json::object();
    for (const RestEndpoint& endpoint : router.endpoints()) {
        // Skipped before anything is gathered, so a hidden endpoint leaves no trace in the tags or
        // schemas either.
        if (endpoint.hidden) continue;
        const std::string path = documentedPath(endpoint.path);
        // Endpoints whose patterns differ just in method or in a variable's rule share one path
        // item, hence the lookup before adding.
        memberOrAdd(paths, path).set(lower(endpoint.method), operation(endpoint, schemas));
        if (!endpoint.tag.empty()) usedTags.insert(endpoint.tag);
    }
    // Operations of a path in the document's method order.
    for (auto& [path, item] : paths.asObject()) {
        // Rebuilt instead of sorted: walking kMethods copies the operations over in that order,
        // whatever order the router registered them in.
        Json ordered = Json::object();
        for (const std::string_view method : kMethods) {
            if (const Json* found = item.find(method)) ordered.set(std::string(method), *found);
        }
        item = std::move(ordered);
    }
    Json tags = Json::array();
    for (const RestTag& tag : router.tags()) {
        // The router's order of tags is kept; a tag whose endpoints are all hidden is dropped.
        if (!usedTags.contains(tag.name)) continue;
        tags.push(Json::object({{"name", text(tag.name)}, {"description", text(tag.description)}}));
    }
    Json* components = member(doc, "components");
    // Both lookups succeed because openAPI() has put the two objects there. The set hands out the
    // names in ascending order, which keeps the output stable.
    Json* named = member(*components, "schemas");
    for (const std::string& schema : schemas) named->set(schema, Json::object({{"type", text("object")}}));

    Json out = Json::object();
    for (auto& [key, value] : doc.asObject()) {
        // Tags and paths go in just before the components, so the finished order is openapi, info,
        // servers, tags, paths, components.
        if (key == "components") {
            if (!tags.asArray().empty()) out.set("tags", tags);
            out.set("paths", paths);
        }
        out.set(key, std::move(value));
    }
    // Runs after paths and components are in place, since it looks both up in the finished
    // document.
    envelopeCustomizer()(out);
    return out;
}

HttpServer::Route OpenApiConfig::route(const RestRouter& router) const {
    // Rendered once, while the route is built: requests get this text without touching the router
    // again, and endpoints added to the router afterwards do not appear. The handler holds its own
    // copy of the text, so neither the router nor this object has to outlive the call.
    const std::string body = document(router).write();
    HttpServer::Route route;
    route.path = DOCS_PATH;
    route.crossOrigin = false;
    route.methods["GET"] = [body](HttpRequest&, HttpServer::Respond respond) {
        HttpResponse response;
        response.set("Content-Type", "application/json");
        response.body = body;
        respond(std::move(response));
    };
    return route;
}

}  // namespace velmora
