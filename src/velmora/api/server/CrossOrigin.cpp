#include "velmora/api/server/CrossOrigin.h"

#include <string>

namespace velmora {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void vary(HttpResponse& response) {
    response.set("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
}

// The q parameter of one media range (1 when absent or unreadable as a lower value).
double quality(std::string_view params) {
    while (!params.empty()) {
        const auto semi = params.find(';');
        std::string_view p = trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            const std::string value(trim(p.substr(2)));
            if (value.empty()) return 1.0;
            // q is at most three decimals; only zero matters here.
            bool zero = true;
            for (char c : value) {
                if (c != '0' && c != '.') zero = false;
            }
            return zero ? 0.0 : 1.0;
        }
    }
    return 1.0;
}

}  // namespace

bool CrossOrigin::isPreflight(const HttpRequest& request) {
    return request.method == "OPTIONS" && request.header("Origin") && request.header("Access-Control-Request-Method");
}

HttpResponse CrossOrigin::preflight(const HttpRequest& request, const HttpServer::Route& route) {
    HttpResponse response;
    vary(response);
    const std::string method(trim(*request.header("Access-Control-Request-Method")));
    if (!route.methods.contains(method)) {
        response.status = 403;
        response.body = "Invalid CORS request";
        return response;
    }
    response.status = 200;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", method);
    if (auto headers = request.header("Access-Control-Request-Headers"); headers && !trim(*headers).empty()) {
        response.set("Access-Control-Allow-Headers", std::string(trim(*headers)));
    }
    response.set("Access-Control-Max-Age", std::string(MAX_AGE));
    return response;
}

void CrossOrigin::decorate(HttpResponse& response) {
    vary(response);
    response.set("Access-Control-Allow-Origin", "*");
}

bool CrossOrigin::acceptsJson(std::optional<std::string_view> accept) { return accepts(accept, "application/json"); }

bool CrossOrigin::accepts(std::optional<std::string_view> accept, std::string_view mediaType) {
    const std::string_view family = mediaType.substr(0, mediaType.find('/'));
    if (!accept || trim(*accept).empty()) return true;
    std::string_view rest = *accept;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view range = rest.substr(0, comma);
        const auto semi = range.find(';');
        const std::string type = lower(trim(range.substr(0, semi)));
        const double q = semi == std::string_view::npos ? 1.0 : quality(range.substr(semi + 1));
        if (q > 0 &&
            (type == "*/*" || type == mediaType || (type.ends_with("/*") && type.substr(0, type.size() - 2) == family)))
            return true;
        if (comma == std::string_view::npos) return false;
        rest = rest.substr(comma + 1);
    }
}

}  // namespace velmora
