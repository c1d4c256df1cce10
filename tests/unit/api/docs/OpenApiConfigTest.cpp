/*
 * Checks the OpenAPI document that is generated from a REST routing table. A small hand-made
 * router supplies the rows, the generator turns them into paths, tags and schemas, and a rewriting
 * step wraps the answer schemas in the common response envelope. Most tests inspect the resulting
 * JSON in memory; one feeds hand-written documents straight to the rewriting step, and the last
 * fetches the document over loopback HTTP. The router is filled once in the fixture's constructor
 * and only read afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/http/LoopbackClient.h"
#include "velmora/api/docs/OpenApiConfig.h"
#include "velmora/api/rest/RestRouter.h"

namespace velmora {
namespace {

using test::LoopbackClient;

// Builds a row with the fields the generator reads. No test here requests these rows over HTTP, so
// the handler's empty answer is not checked.
RestEndpoint endpoint(std::string method, std::string path, bool hidden = false) {
    RestEndpoint e;
    e.method = std::move(method);
    e.path = std::move(path);
    e.tag = "Transfers";
    // Uses e.path because the parameter has already been moved from.
    e.summary = "summary of " + e.path;
    e.hidden = hidden;
    e.handler = [](const RestCall&) { return RestResult::ok(Json::object()); };
    return e;
}

// A small table with what the generator has to tell apart: answers with and without a schema, an error answer,
// a plain-text answer, a routing rule in a variable, a page request, a body, and hidden rows.
void fill(RestRouter& router) {
    router.addTag({"Transfers", "transfer endpoints"});
    // No row carries this tag, so it must be absent from the generated tag list.
    router.addTag({"Unused", "a tag no visible endpoint carries"});
    auto list = endpoint("GET", "/api/v1/transfers");
    // This text marks the row as taking a page request, which is what brings the AppPageRequest
    // schema into the document.
    list.pageRequestDescription = "Pagination and sorting parameters";
    list.answers = {{200, "List", "AppPageResponse"}, {400, "Bad page", "ErrorPayload"}};
    router.add(std::move(list));
    auto submit = endpoint("POST", "/api/v1/transfers");
    submit.requestBody = "TransferTxRequest";
    submit.answers = {{201, "Admitted", "TransferTxResponse"}};
    router.add(std::move(submit));
    // The rule after the colon is for routing only and contains a group, an alternative and a
    // character class, yet the documented path must be plain {hash}. The row declares no answers,
    // so the generator has to supply a 200 by itself.
    router.add(endpoint("GET", "/api/v1/transfers/{hash:(?!0x|abc)[^.]*}"));
    auto total = endpoint("GET", "/api/v1/supply/total");
    total.produces = "text/plain";
    // An empty schema name stands for an answer without a declared type, which is documented with
    // a plain object as its payload.
    total.answers = {{200, "Total", ""}};
    router.add(std::move(total));
    // Hidden rows are routed but must leave no trace among the documented paths.
    router.add(endpoint("GET", "/", true));
    router.add(endpoint("GET", "/api/v1/transfers/by-hash/{hash}", true));
}

class OpenApiConfigTest : public ::testing::Test {
protected:
    OpenApiConfigTest() : router_([] { return int64_t{0}; }) { fill(router_); }

    // Returns the full document for the filled router. With the default empty address only the
    // local server is listed, which matches the configuration used by the HTTP test below.
    Json generated(std::string publicUrl = "") const { return OpenApiConfig(std::move(publicUrl)).document(router_); }

    RestRouter router_;
};

// An address of blanks counts as unset, and trailing slashes are dropped however many there are: a
// path ending in "api//" is listed as ending in "api". The local entry stays first in each case.
TEST_F(OpenApiConfigTest, ListsTheLocalNodeAndAPublicNodeOnlyWhenOneIsSet) {
    struct Case {
        const char* publicUrl;
        std::vector<std::pair<std::string, std::string>> servers;  // url, description
    };
    const std::pair<std::string, std::string> local{"http://127.0.0.1:7019", "Local node"};
    const Case cases[] = {
        {"", {local}},
        {" \t ", {local}},
        {"https://node.example.org", {local, {"https://node.example.org", "Public node"}}},
        {"https://node.example.org/api//", {local, {"https://node.example.org/api", "Public node"}}},
    };
    for (const Case& c : cases) {
        const Json doc = OpenApiConfig(c.publicUrl).openAPI();
        std::vector<std::pair<std::string, std::string>> servers;
        for (const Json& server : doc.find("servers")->asArray())
            servers.emplace_back(server.find("url")->asString(), server.find("description")->asString());
        // Comparing whole vectors also catches an extra server or a changed order.
        EXPECT_EQ(servers, c.servers) << "public url '" << c.publicUrl << "'";
    }
}

TEST_F(OpenApiConfigTest, CarriesTheNodesInformation) {
    const Json doc = OpenApiConfig("").openAPI();
    EXPECT_EQ(doc.find("openapi")->asString(), "3.0.1");
    const Json& info = *doc.find("info");
    EXPECT_EQ(info.find("title")->asString(), "Velmora Node API");
    // The version is a literal, so raising it in the generator means changing it here too.
    EXPECT_EQ(info.find("version")->asString(), "0.1.14");
    EXPECT_EQ(info.find("contact")->find("name")->asString(), "Velmora");
    EXPECT_NE(info.find("license")->find("url"), nullptr);
    const std::string& description = info.find("description")->asString();
    EXPECT_TRUE(description.starts_with("REST API of a Velmora node (base path `/api/v1/`)."));
    // Only the opening and this excerpt of the description are pinned. The escapes are an ellipsis
    // and a long dash, so the text must contain those characters and not three dots or a hyphen.
    EXPECT_NE(description.find("`ws://\u2026/rpc/ws` (not part of this document \u2014 see the developer guide"),
              std::string::npos);
}

TEST_F(OpenApiConfigTest, DocumentsEveryVisibleRouteAndNoHiddenOne) {
    const Json doc = generated();
    std::set<std::pair<std::string, std::string>> operations;
    // Paths are the outer keys and lower-case methods the inner ones, so the GET and POST rows for
    // transfers share one path entry. Flattening them into pairs lets one comparison find both
    // missing and unexpected operations.
    for (const auto& [path, item] : doc.find("paths")->asObject()) {
        for (const auto& [method, operation] : item.asObject()) operations.emplace(method, path);
    }
    const std::set<std::pair<std::string, std::string>> expected = {{"get", "/api/v1/transfers"},
                                                                    {"post", "/api/v1/transfers"},
                                                                    {"get", "/api/v1/transfers/{hash}"},
                                                                    {"get", "/api/v1/supply/total"}};
    EXPECT_EQ(operations, expected);

    std::vector<std::string> tags;
    for (const Json& tag : doc.find("tags")->asArray()) tags.push_back(tag.find("name")->asString());
    EXPECT_EQ(tags, std::vector<std::string>{"Transfers"});

    // Every name an operation refers to is defined.
    const Json& schemas = *doc.find("components")->find("schemas");
    // The first four names come from the rows' answers and body, AppPageRequest from the page
    // request, and RestResponse from the envelope step. An undefined one would leave a dangling
    // reference.
    for (const char* name : {"AppPageResponse", "ErrorPayload", "TransferTxRequest", "TransferTxResponse",
                             "AppPageRequest", "RestResponse"})
        EXPECT_NE(schemas.find(name), nullptr) << name;
}

// Each answer must be an object titled RestResponse whose payload property holds the schema the
// answer had before. This applies to the error answer and the plain-text answer as well as to the
// JSON successes.
TEST_F(OpenApiConfigTest, WrapsEveryAnswerSchemaInTheEnvelope) {
    const Json doc = generated();
    struct Case {
        const char* path;
        const char* method;
        const char* status;
        const char* mediaType;
        Json payload;
    };
    const auto ref = [](const char* name) {
        return Json::object({{"$ref", Json::string(std::string("#/components/schemas/") + name)}});
    };
    // Expected where no type is known: the hash row has no declared answers and the supply row has
    // an empty schema name.
    const Json anyObject = Json::object({{"type", Json::string("object")}});
    const Case cases[] = {
        {"/api/v1/transfers", "get", "200", "application/json", ref("AppPageResponse")},
        {"/api/v1/transfers", "get", "400", "application/json", ref("ErrorPayload")},
        {"/api/v1/transfers", "post", "201", "application/json", ref("TransferTxResponse")},
        {"/api/v1/transfers/{hash}", "get", "200", "application/json", anyObject},
        {"/api/v1/supply/total", "get", "200", "text/plain", anyObject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.status);
        const Json* schema = doc.find("paths")
                                 ->find(c.path)
                                 ->find(c.method)
                                 ->find("responses")
                                 ->find(c.status)
                                 ->find("content")
                                 ->find(c.mediaType);
        // The pointer is checked before the next lookup goes through it, and the assertion ends
        // the test if the media type is missing.
        ASSERT_NE(schema, nullptr);
        schema = schema->find("schema");
        ASSERT_NE(schema, nullptr);
        EXPECT_EQ(schema->find("type")->asString(), "object");
        EXPECT_EQ(schema->find("title")->asString(), "RestResponse");
        std::vector<std::string> names;
        for (const auto& [name, value] : schema->find("properties")->asObject()) names.push_back(name);
        // A vector and not a set, so the order of the properties matters too.
        EXPECT_EQ(names, (std::vector<std::string>{"timestamp", "version", "payload"}));
        EXPECT_EQ(*schema->find("properties")->find("timestamp"),
                  Json::parse(R"({"type":"integer","format":"int64"})"));
        EXPECT_EQ(*schema->find("properties")->find("version"), Json::parse(R"({"type":"string","example":"1.1.0"})"));
        EXPECT_EQ(*schema->find("properties")->find("payload"), c.payload);
    }
    // The shared component describes the envelope in general, so its payload is a bare object; the
    // specific type appears only in the individual answers.
    const Json& envelope = *doc.find("components")->find("schemas")->find("RestResponse");
    EXPECT_EQ(envelope.find("description")->asString(),
              "Envelope added to every REST body: `timestamp` (ms), `version` (API version), `payload` (the "
              "documented type, or `{status, message, type?}` on errors).");
    EXPECT_EQ(*envelope.find("properties")->find("payload"), Json::parse(R"({"type":"object"})"));
}

// The generated document has been through the rewrite already. A second pass must recognise
// wrapped answers, or it would nest one envelope inside the payload of another.
TEST_F(OpenApiConfigTest, TheRewriteAppliedAgainChangesNothing) {
    Json doc = generated("https://node.example.org/");
    const Json once = doc;
    OpenApiConfig::envelopeCustomizer()(doc);
    EXPECT_EQ(doc, once);
}

TEST(OpenApiEnvelopeTest, RewritesOnlyWhatTheDocumentHas) {
    // Matches the envelope's definition but not a mere title: a wrapped answer contains
    // "title":"RestResponse", where no brace follows the name. The outdated entry of type string
    // does not match either.
    const char* envelopeRef = R"("RestResponse":{"type":"object")";
    struct Case {
        const char* name;
        const char* input;
        bool schemaAdded;   // the envelope schema is in the result
        const char* check;  // a text the written result must contain
    };
    // The components member is the switch: without it even an answer with a schema stays as it
    // was, and with it the envelope is added although there may be no paths. An existing
    // RestResponse entry is overwritten, not kept. The trace method and the 500 status show that
    // wrapping is not limited to common methods or to successes.
    const Case cases[] = {
        {"no components: unchanged",
         R"({"paths":{"/a":{"get":{"responses":{"200":{"content":{"application/json":{"schema":{"type":"string"}}}}}}}}})",
         false, R"({"schema":{"type":"string"}})"},
        {"components without paths", R"({"components":{}})", true, R"("components":{"schemas":{"RestResponse")"},
        {"an older envelope entry is replaced", R"({"components":{"schemas":{"RestResponse":{"type":"string"}}}})",
         true, R"("schemas":{"RestResponse":{"type":"object","description")"},
        {"answers without content or schema stay",
         R"({"components":{},"paths":{"/a":{"get":{"responses":{"204":{"description":"none"},"200":{"content":{"text/plain":{}}}}}}}})",
         true, R"("responses":{"204":{"description":"none"},"200":{"content":{"text/plain":{}}}})"},
        {"every method is wrapped",
         R"({"components":{},"paths":{"/a":{"trace":{"responses":{"500":{"content":{"application/json":{"schema":{"type":"string"}}}}}}}}})",
         true, R"("500":{"content":{"application/json":{"schema":{"type":"object","title":"RestResponse")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = Json::parse(c.input);
        OpenApiConfig::envelopeCustomizer()(doc);
        // The expected fragments are compared with compact output, so they depend on the order in
        // which members are written.
        const std::string written = doc.write();
        EXPECT_EQ(written.find(envelopeRef) != std::string::npos, c.schemaAdded) << written;
        EXPECT_NE(written.find(c.check), std::string::npos) << written;
        if (!c.schemaAdded) {
            // Comparing the parsed documents proves that nothing else changed, which the fragment
            // alone could not.
            EXPECT_EQ(doc, Json::parse(c.input));
        }
    }
}

// The served body must equal the document itself, with no timestamp, version and payload around
// it, since OpenAPI tools expect the openapi member at the top level.
TEST_F(OpenApiConfigTest, ServesTheDocumentOutsideTheEnvelope) {
    HttpServer::Options options;
    options.host = "127.0.0.1";
    options.workerThreads = 1;
    HttpServer server(options);
    server.addRoute(OpenApiConfig("").route(router_));
    server.start();
    LoopbackClient client(server.port());
    const auto answer = client.exchange(LoopbackClient::get(OpenApiConfig::DOCS_PATH));
    // Stopping comes before the assertions, so a failed status check cannot return with the server
    // still running.
    server.stop();
    ASSERT_EQ(answer.result_int(), 200);
    EXPECT_EQ(answer[boost::beast::http::field::content_type], "application/json");
    EXPECT_EQ(Json::parse(answer.body()), generated());
}

}  // namespace
}  // namespace velmora
