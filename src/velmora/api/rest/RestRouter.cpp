/*
 * Compiles endpoint patterns into segment lists, finds the best pattern for a path and runs the
 * endpoint behind it. Endpoints with the same pattern text share a group, and install turns each
 * group into one server route. Handlers added to the server hold pointers to the router, its
 * endpoints and its groups, so endpoints are added first, then installed, and the router stays
 * alive while the server runs. Both the installed routes and serve end in run, where failures
 * become error answers.
 */
#include "velmora/api/rest/RestRouter.h"

#include <stdexcept>

#include "velmora/api/rest/RestErrors.h"
#include "velmora/api/rest/RestResponse.h"
#include "velmora/util/Utf8.h"

namespace velmora {

namespace {

// The parts are views into the given path, which must outlive them. A trailing slash yields an
// empty last part: "/a/" splits into "a" and "", so it does not match the pattern "/a". Splitting
// precedes percent-decoding, so "%2F" does not start a new segment.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || path.front() != '/') return parts;
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

// Hand-matched rather than a regular expression engine: a request path must not cost more than its length.
void RestRouter::parseRule(std::string_view rule, Segment& segment) {
    // Kept whole for the error messages, since rule is shortened below.
    const std::string_view original = rule;
    if (rule.starts_with("(?!")) {
        const auto close = rule.find(')');
        if (close == std::string_view::npos) throw std::invalid_argument("REST path rule: " + std::string(original));
        // For "(?!total|latest)[^.]*" the closing parenthesis is at 15, so 12 characters from
        // position 3 give "total|latest", and "[^.]*" remains as the rest.
        std::string_view words = rule.substr(3, close - 3);
        while (true) {
            const auto bar = words.find('|');
            segment.excludedPrefixes.emplace_back(words.substr(0, bar));
            if (bar == std::string_view::npos) break;
            words.remove_prefix(bar + 1);
        }
        rule.remove_prefix(close + 1);
    }
    // Any other rule is refused while the table is built, rather than being ignored and matching
    // too much.
    if (rule != "[^.]*") throw std::invalid_argument("REST path rule: " + std::string(original));
    segment.noDot = true;
}

// Excluded words are compared as prefixes: with "total" excluded, "totals" is refused as well. The
// value is still percent-encoded at this point, so "%2E" does not count as a dot.
bool RestRouter::Segment::accepts(std::string_view value) const {
    for (const auto& prefix : excludedPrefixes) {
        if (value.starts_with(prefix)) return false;
    }
    return !noDot || value.find('.') == std::string_view::npos;
}

RestRouter::RestRouter(Now now) : now_(std::move(now)) {
    notFoundRoute_.path = "";
    // The lambda keeps this, so the router must not change its address; the deleted copy
    // operations see to that.
    notFoundRoute_.otherMethods = [this](HttpRequest& request, HttpServer::Respond respond) {
        respond(notFound(request.path));
    };
}

void RestRouter::add(RestEndpoint endpoint) {
    if (!endpoint.handler) throw std::invalid_argument("REST endpoint without handler: " + endpoint.path);
    endpoints_.push_back(std::move(endpoint));
    // Groups and installed handlers keep this address. A deque does not move its elements on
    // push_back; a vector could, and would leave those pointers dangling.
    const RestEndpoint& added = endpoints_.back();
    for (auto& group : groups_) {
        // Patterns are compared as text. "/a/{x}" and "/a/{y}" form two groups, and the one added
        // first then takes the matching paths for all methods.
        if (group.pattern == added.path) {
            for (const auto* other : group.endpoints) {
                if (other->method == added.method)
                    throw std::invalid_argument("REST endpoint twice: " + added.method + " " + added.path);
            }
            group.endpoints.push_back(&added);
            return;
        }
    }
    Group group;
    group.pattern = added.path;
    for (const auto part : splitPath(added.path)) {
        Segment segment;
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
            const std::string_view inner = part.substr(1, part.size() - 2);
            const auto colon = inner.find(':');
            segment.isVariable = true;
            // "{id:[^.]*}" gives the variable "id" and the rule "[^.]*"; without a colon the
            // variable takes any segment, even an empty one.
            segment.variable = std::string(inner.substr(0, colon));
            if (colon != std::string_view::npos) parseRule(inner.substr(colon + 1), segment);
        } else {
            segment.literal = std::string(part);
        }
        group.segments.push_back(std::move(segment));
    }
    group.endpoints.push_back(&added);
    groups_.push_back(std::move(group));
}

void RestRouter::addTag(RestTag tag) { tags_.push_back(std::move(tag)); }

const RestRouter::Group* RestRouter::groupFor(std::string_view path,
                                              std::map<std::string, std::string>* variables) const {
    const auto parts = splitPath(path);
    const Group* best = nullptr;
    std::vector<bool> bestShape;
    for (const auto& group : groups_) {
        if (group.segments.size() != parts.size()) continue;
        std::vector<bool> shape;
        bool matches = true;
        for (std::size_t i = 0; i < parts.size() && matches; ++i) {
            const Segment& segment = group.segments[i];
            if (!segment.isVariable) {
                matches = segment.literal == parts[i];
            } else {
                matches = segment.accepts(parts[i]);
            }
            // One flag per segment, true for a literal. Vectors compare from the left with true
            // above false, so for "/a/b" the pattern "/a/{x}" (1,0) beats "/{y}/b" (0,1).
            shape.push_back(!segment.isVariable);
        }
        // Strictly greater, so between equal shapes the group added first stays.
        if (matches && (best == nullptr || shape > bestShape)) {
            best = &group;
            bestShape = std::move(shape);
        }
    }
    if (best != nullptr && variables != nullptr) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Stored as received; callers pass the values through decoded before use.
            if (best->segments[i].isVariable) (*variables)[best->segments[i].variable] = std::string(parts[i]);
        }
    }
    return best;
}

std::map<std::string, std::string> RestRouter::decoded(std::map<std::string, std::string> variables) {
    for (auto& [name, value] : variables) {
        // A plus is an ordinary character in a path, unlike in a query string, so it is kept.
        value = QueryParams::decode(value, false);
        if (!Utf8::isValid(value)) throw RestStatusException(400, "Path variable '" + name + "' is not valid UTF-8");
    }
    return variables;
}

std::optional<RestRouter::Match> RestRouter::match(std::string_view path) const {
    Match found;
    const Group* group = groupFor(path, &found.pathVariables);
    if (group == nullptr) return std::nullopt;
    found.pattern = group->pattern;
    found.pathVariables = decoded(std::move(found.pathVariables));
    return found;
}

void RestRouter::install(HttpServer& server) {
    for (auto& group : groups_) {
        HttpServer::Route& route = group.route;
        route.path = group.pattern;
        route.crossOrigin = true;
        route.producesJson = false;
        for (const RestEndpoint* endpoint : group.endpoints) {
            // Flags belong to the path, not the method: cross-origin access needs the consent of
            // every endpoint in the group, while one endpoint that answers JSON alone sets
            // producesJson for the whole path.
            route.crossOrigin = route.crossOrigin && endpoint->crossOrigin;
            route.producesJson = route.producesJson || endpoint->jsonOnly;
            // The endpoint is fixed by path and method here, but the variables depend on the
            // actual request, so the path is matched again.
            route.methods[endpoint->method] = [this, endpoint](HttpRequest& request, HttpServer::Respond respond) {
                std::map<std::string, std::string> variables;
                groupFor(request.path, &variables);
                respond(run(*endpoint, request, std::move(variables)));
            };
        }
        // Copied after the loop above has filled the methods, so the Allow header names all
        // methods of the path.
        route.otherMethods = [this, methods = route.methods](HttpRequest& request, HttpServer::Respond respond) {
            std::string allow;
            for (const auto& [method, handler] : methods) allow += (allow.empty() ? "" : ", ") + method;
            HttpResponse refusal = answer(request.path, 405, RestErrors::exceptionResponse(405, METHOD_NOT_ALLOWED));
            refusal.set("Allow", allow);
            respond(std::move(refusal));
        };
    }
    // What the server refuses by itself on a REST path is answered in the envelope too.
    server.setRefusal([this](std::string_view path, int status) {
        // Exempt paths do not speak the envelope, so they get the bare status without an error
        // body.
        if (!RestResponse::wraps(path)) {
            HttpResponse bare;
            bare.status = status;
            return bare;
        }
        return answer(path, status, RestErrors::exceptionResponse(status, refusalText(status)));
    });
    // The returned pointer refers to a route stored in the router, which is why groups must keep
    // their addresses. Unknown paths get the 404 route instead of null.
    server.setFallback([this](std::string_view path) -> const HttpServer::Route* {
        const Group* group = groupFor(path, nullptr);
        return group != nullptr ? &group->route : &notFoundRoute_;
    });
}

HttpResponse RestRouter::serve(HttpRequest& request) const {
    std::map<std::string, std::string> variables;
    const Group* group = groupFor(request.path, &variables);
    if (group == nullptr) return notFound(request.path);
    for (const RestEndpoint* endpoint : group->endpoints) {
        // At most one endpoint can match, because add refuses a method twice in a group.
        if (endpoint->method == request.method) return run(*endpoint, request, std::move(variables));
    }
    return answer(request.path, 405, RestErrors::exceptionResponse(405, METHOD_NOT_ALLOWED));
}

HttpResponse RestRouter::run(const RestEndpoint& endpoint, HttpRequest& request,
                             std::map<std::string, std::string> variables) const {
    try {
        // Decoded and checked here, so that a text no handler can use is answered as the client's error.
        const RestCall call{request, decoded(std::move(variables)), QueryParams::parse(request.query)};
        RestResult result = endpoint.handler(call);
        // A raw answer skips the envelope, and the result's status and headers are not applied to
        // it.
        if (result.raw) return std::move(*result.raw);
        // Writing is inside the mapping too: a stored text that cannot be written as JSON is the node's failure.
        HttpResponse response = answer(request.path, result.status, std::move(result.body));
        for (auto& [name, value] : result.headers) response.set(name, std::move(value));
        return response;
    } catch (...) {
        auto mapped = RestErrors::map(std::current_exception(), request.path);
        return answer(request.path, mapped.status, std::move(mapped.body));
    }
}

std::optional<std::string> RestRouter::refusalText(int status) {
    switch (status) {
        case 400:
            return BAD_REQUEST;
        case 404:
            return NOT_FOUND;
        case 405:
            return METHOD_NOT_ALLOWED;
        case 406:
            return NOT_ACCEPTABLE;
        case 413:
            return BODY_TOO_LARGE;
        case 431:
            return HEADERS_TOO_LARGE;
        case 500:
            return RestErrors::INTERNAL_ERROR;
        case 503:
            return UNAVAILABLE;
        default:
            // The error body then carries a null message beside the status.
            return std::nullopt;
    }
}

HttpResponse RestRouter::answer(std::string_view path, int status, Json payload) const {
    // The clock is read when the answer is built, so the timestamp is taken after the handler has
    // finished.
    return RestResponse::answer(path, status, std::move(payload), now_());
}

HttpResponse RestRouter::notFound(std::string_view path) const {
    return answer(path, 404, RestErrors::exceptionResponse(404, NOT_FOUND));
}

}  // namespace velmora
