#pragma once

#include <string>
#include <vector>

namespace velmora {

class RestRouter;

// A file the node carries inside its binary and may serve.
struct EmbeddedFile {
    std::string name;  // as requested, e.g. "/index.html"
    std::string mediaType;
    std::string content;
};

// Room for a browser application on the API port: "/" (any method) and the GET paths of one or two segments
// that are not under "api", "actuator", "ws" or "rpc" and hold no dot are answered with the page
// "/index.html". The page comes only from the fixed list of embedded files given here, never from a path in
// the request; without it the answer is the not-found answer.
class BrowserRoutes {
public:
    static constexpr const char* INDEX = "/index.html";
    static constexpr const char* FIRST_SEGMENT = "{path:(?!api|actuator|ws|rpc)[^.]*}";
    static constexpr const char* SECOND_SEGMENT = "{sub:[^.]*}";

    // The files this build carries: no browser application is shipped with the node.
    static std::vector<EmbeddedFile> builtIn() { return {}; }

    static void addTo(RestRouter& router, std::vector<EmbeddedFile> files);
};

}  // namespace velmora
