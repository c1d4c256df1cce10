#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/api/server/HttpMessage.h"
#include "velmora/util/Json.h"

namespace velmora {

// The envelope of every JSON answer of the REST API: {timestamp, version, payload}. Added at one point,
// after the handler returned, so handlers and error mapping return plain results.
class RestResponse {
public:
    RestResponse() = delete;

    // Whether the body of a request with this path (as received: no query, not decoded) is wrapped. The API
    // documentation, the operations endpoints, JSON-RPC and the two plain-text supply figures are not.
    static bool wraps(std::string_view path);
    // {"timestamp": nowMillis, "version": "1.1.0", "payload": payload}.
    static Json envelope(Json payload, int64_t nowMillis);
    // The JSON answer of a handler result: wrapped when the path says so, the status unchanged.
    static HttpResponse answer(std::string_view path, int status, Json payload, int64_t nowMillis);
};

}  // namespace velmora
