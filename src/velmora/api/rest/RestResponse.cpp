/*
 * Decides by request path whether a JSON payload is put in the envelope, then writes it out. The
 * router passes both handler results and mapped errors through here, so an exempt path gets its
 * errors unwrapped too.
 */
#include "velmora/api/rest/RestResponse.h"

#include <array>

#include "velmora/util/AppVersion.h"

namespace velmora {

bool RestResponse::wraps(std::string_view path) {
    static constexpr std::array<std::string_view, 4> exemptPrefixes = {"/docs/api-docs", "/docs/swagger-ui",
                                                                       "/swagger-resources", "/actuator"};
    for (const auto prefix : exemptPrefixes) {
        // A plain prefix test: "/actuator/health" and "/actuators" are both exempt, whereas "/rpc"
        // below must be the whole path or end at a slash.
        if (path.starts_with(prefix)) return false;
    }
    if (path == "/rpc" || path.starts_with("/rpc/")) return false;
    return path != "/api/v1/supply/total" && path != "/api/v1/supply/circulating";
}

Json RestResponse::envelope(Json payload, int64_t nowMillis) {
    return Json::object({{"timestamp", Json::number(nowMillis)},
                         {"version", Json::string(std::string(AppVersion::API))},
                         {"payload", std::move(payload)}});
}

HttpResponse RestResponse::answer(std::string_view path, int status, Json payload, int64_t nowMillis) {
    Json body = wraps(path) ? envelope(std::move(payload), nowMillis) : std::move(payload);
    return HttpResponse::json(status, body.write());
}

}  // namespace velmora
