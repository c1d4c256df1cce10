#pragma once

#include <optional>
#include <string>

#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/util/Json.h"

namespace velmora {

class VelmoraRpcService;

// The HTTP face of JSON-RPC at "/rpc": POST runs a request or batch, GET gives the discovery document.
class RpcController {
public:
    static constexpr const char* PATH = "/rpc";

    // `later` runs the next look of a waiting call (the server's timers).
    RpcController(const RpcDispatcher& dispatcher, const VelmoraRpcService& rpc, RpcDispatcher::Later later,
                  int32_t maxBodyBytes);

    // The route of "/rpc" for the server.
    HttpServer::Route route() const;

    void call(const HttpRequest& request, const HttpServer::Respond& respond) const;
    Json discover() const;

    // The body as UTF-8 text in the charset the Content-Type names (UTF-8 when none); nothing for a charset
    // the node does not read (UTF-8, US-ASCII, ISO-8859-1).
    static std::optional<std::string> decodeBody(const HttpRequest& request);

private:
    const RpcDispatcher& dispatcher_;
    const VelmoraRpcService& rpc_;
    RpcDispatcher::Later later_;
    int32_t maxBodyBytes_;
};

}  // namespace velmora
