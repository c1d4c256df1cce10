#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (names compare without regard to letter case), or nothing.
std::optional<std::string_view> findHeader(const HttpHeaders& headers, std::string_view name);

// One request as the handlers see it. `path` is the target up to "?", exactly as received (no decoding): the
// one path that filters and routing use.
struct HttpRequest {
    std::string method;
    std::string target;
    std::string path;
    std::string query;
    HttpHeaders headers;
    std::optional<uint64_t> contentLength;  // the declared length, when there is one
    std::string body;                       // raw bytes
    bool bodyTooLarge = false;              // more bytes came than the route takes; `body` is then empty
    std::optional<std::string> remoteAddress;

    // A request line: the target split into path and query at its first '?'.
    static HttpRequest of(std::string method, std::string target);

    std::optional<std::string_view> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    bool close = false;  // end the connection after this answer

    HttpResponse& set(std::string name, std::string value);
    static HttpResponse json(int status, std::string body);
};

}  // namespace velmora
