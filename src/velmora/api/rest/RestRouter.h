#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/api/rest/QueryParams.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/util/Json.h"

namespace velmora {

// One parameter of an endpoint, as documented.
struct RestParam {
    std::string name;
    std::string in;  // "path" or "query"
    std::string type;
    bool required = false;
    std::string description;
    std::string example;
};

// One documented answer of an endpoint.
struct RestAnswerDoc {
    // The schema of an answer that is a bare 64-bit integer rather than a named record.
    static constexpr const char* INT64 = "#int64";

    int status = 200;
    std::string description;
    std::string schema;  // empty: none named
};

// What a handler sees of its request.
struct RestCall {
    HttpRequest& request;
    std::map<std::string, std::string> pathVariables;  // decoded
    QueryParams query;

    const std::string& path(const std::string& name) const { return pathVariables.at(name); }
};

// A handler's result: a JSON value that goes through the envelope, or an answer written as it is.
struct RestResult {
    int status = 200;
    Json body;
    std::optional<HttpResponse> raw;
    // Added to an enveloped answer (a refusal that tells the client when to come back).
    std::vector<std::pair<std::string, std::string>> headers;

    static RestResult ok(Json body) { return {200, std::move(body), std::nullopt, {}}; }
    static RestResult created(Json body) { return {201, std::move(body), std::nullopt, {}}; }
};

// One row of the REST route table: how the endpoint is reached, what it takes and answers, and the texts of
// its documentation, from which the API document is generated.
struct RestEndpoint {
    std::string method;
    // Literal segments and variables "{name}" or "{name:rule}", the rule "[^.]*" (no dot), optionally after
    // "(?!w1|w2|...)" (not beginning with one of the words), matched against the whole segment.
    std::string path;
    std::string tag;
    std::string summary;
    std::string description;
    std::vector<RestParam> parameters;
    std::string pageRequestDescription;  // non-empty: the endpoint takes the page request
    std::string requestBody;             // schema name of the JSON body; empty: none
    std::string requestBodyDescription;
    std::vector<RestAnswerDoc> answers;
    std::string produces = "application/json";
    bool hidden = false;      // left out of the API document
    bool crossOrigin = true;  // cross-origin requests from every origin
    bool jsonOnly = true;     // an Accept header that rules JSON out is refused
    std::function<RestResult(const RestCall&)> handler;

    // What every endpoint names; the other fields keep their defaults until the caller sets them.
    static RestEndpoint of(std::string method, std::string path, std::string tag, std::string summary,
                           std::function<RestResult(const RestCall&)> handler) {
        RestEndpoint e;
        e.method = std::move(method);
        e.path = std::move(path);
        e.tag = std::move(tag);
        e.summary = std::move(summary);
        e.handler = std::move(handler);
        return e;
    }
};

struct RestTag {
    std::string name;
    std::string description;
};

// The REST route table and its dispatch. Paths that no exact route of the HTTP server names come here: the
// best matching pattern wins (segment by segment, a literal segment beats a variable), its endpoint of the
// request's method runs on the worker thread, and every JSON result and every failure (through the error
// mapping) is answered in the envelope. An unknown path is answered 404 and a known path with another
// method 405, both as error bodies.
class RestRouter {
public:
    using Now = std::function<int64_t()>;

    static constexpr const char* NOT_FOUND = "Resource not found";
    static constexpr const char* METHOD_NOT_ALLOWED = "Method not allowed";
    // The messages of the server's own refusals.
    static constexpr const char* BAD_REQUEST = "Malformed HTTP request";
    static constexpr const char* NOT_ACCEPTABLE = "Not acceptable: the endpoint answers JSON";
    static constexpr const char* BODY_TOO_LARGE = "Request body too large";
    static constexpr const char* HEADERS_TOO_LARGE = "Request header fields too large";
    static constexpr const char* UNAVAILABLE = "Service unavailable";

    explicit RestRouter(Now now);
    RestRouter(const RestRouter&) = delete;
    RestRouter& operator=(const RestRouter&) = delete;

    // Before install only.
    void add(RestEndpoint endpoint);
    void addTag(RestTag tag);

    const std::deque<RestEndpoint>& endpoints() const { return endpoints_; }
    const std::vector<RestTag>& tags() const { return tags_; }

    // Routes the server's unmatched paths here, and writes the server's own refusals on REST paths in the
    // envelope. The router must outlive the server's serving.
    void install(HttpServer& server);

    // The pattern that serves a path, with its decoded variables; none when no pattern matches.
    struct Match {
        std::string pattern;
        std::map<std::string, std::string> pathVariables;
    };
    std::optional<Match> match(std::string_view path) const;

    // Runs one request as the server would (for the routes and for tests).
    HttpResponse serve(HttpRequest& request) const;

    // The JSON answer of a result or failure at this path, in the envelope unless the path is exempt.
    HttpResponse answer(std::string_view path, int status, Json payload) const;
    HttpResponse notFound(std::string_view path) const;
    // The message of the server's own refusal with that status; none for a status it does not give.
    static std::optional<std::string> refusalText(int status);

private:
    struct Segment {
        std::string literal;  // when not a variable
        std::string variable;
        std::vector<std::string> excludedPrefixes;
        bool noDot = false;
        bool isVariable = false;

        bool accepts(std::string_view value) const;
    };
    struct Group {
        std::string pattern;
        std::vector<Segment> segments;
        std::vector<const RestEndpoint*> endpoints;
        HttpServer::Route route;
    };

    static void parseRule(std::string_view rule, Segment& segment);
    // The path variables as received, percent-decoded; RestStatusException 400 for one that is not UTF-8.
    static std::map<std::string, std::string> decoded(std::map<std::string, std::string> variables);
    const Group* groupFor(std::string_view path, std::map<std::string, std::string>* variables) const;
    HttpResponse run(const RestEndpoint& endpoint, HttpRequest& request,
                     std::map<std::string, std::string> variables) const;

    Now now_;
    std::deque<RestEndpoint> endpoints_;
    std::vector<RestTag> tags_;
    std::deque<Group> groups_;
    HttpServer::Route notFoundRoute_;
};

}  // namespace velmora
