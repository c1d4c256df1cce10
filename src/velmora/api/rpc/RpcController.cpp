/*
 * Carries JSON-RPC over HTTP. A POST body is turned into UTF-8 by decodeBody and given to the
 * dispatcher, whose callback maps the outcome to an HTTP status; a GET answers with the list of
 * method specs. JSON-RPC errors travel as bodies under status 200, while 415, 500 and 204 stand
 * for an unread charset, a failure outside the protocol and nothing to answer. The route's
 * handlers point back to the controller, so it must outlive the route.
 */
#include "velmora/api/rpc/RpcController.h"

#include <spdlog/spdlog.h>

#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("RpcController"); }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Just A to Z are changed, so the result does not depend on the process locale and other
        // bytes pass through.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The charset parameter of a Content-Type, lower case, or empty.
std::string charsetOf(std::string_view contentType) {
    std::size_t at = contentType.find(';');
    // Each round drops everything up to the last semicolon found, so `next` is an offset into the
    // shortened view and stays valid as the next `at`. For `text/plain; Charset="UTF-8"` the
    // parameter is `Charset="UTF-8"`, and the result is utf-8. The first charset parameter wins.
    while (at != std::string_view::npos) {
        contentType.remove_prefix(at + 1);
        const std::size_t next = contentType.find(';');
        std::string_view param = trim(contentType.substr(0, next));
        // A parameter shorter than eight characters cannot match here, which keeps the substr(8)
        // below within range.
        if (lower(param.substr(0, 8)) == "charset=") {
            std::string_view value = trim(param.substr(8));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return lower(value);
        }
        at = next;
    }
    return {};
}

HttpResponse jsonAnswer(std::string body) { return HttpResponse::json(200, std::move(body)); }

}  // namespace

RpcController::RpcController(const RpcDispatcher& dispatcher, const VelmoraRpcService& rpc, RpcDispatcher::Later later,
                             int32_t maxBodyBytes)
    : dispatcher_(dispatcher), rpc_(rpc), later_(std::move(later)), maxBodyBytes_(maxBodyBytes) {}

HttpServer::Route RpcController::route() const {
    HttpServer::Route route;
    route.path = PATH;
    route.methods["POST"] = [this](HttpRequest& request, HttpServer::Respond respond) { call(request, respond); };
    route.methods["GET"] = [this](HttpRequest&, HttpServer::Respond respond) {
        respond(jsonAnswer(discover().write()));
    };
    // A raw body beyond the limit is beyond it once decoded in every accepted charset: no more is read.
    route.bodyLimit = static_cast<std::size_t>(maxBodyBytes_ < 0 ? 0 : maxBodyBytes_);
    // An oversized request still reaches call(), so the client gets a JSON-RPC error naming the
    // limit.
    route.oversizeToHandler = true;
    return route;
}

std::optional<std::string> RpcController::decodeBody(const HttpRequest& request) {
    const std::string charset = charsetOf(request.header("Content-Type").value_or(""));
    // A missing charset and an empty one both count as UTF-8, and the body is passed on unchanged.
    if (charset.empty() || charset == "utf-8") return request.body;
    if (charset == "us-ascii" || charset == "iso-8859-1") {
        std::string out;
        out.reserve(request.body.size());
        // The byte must be unsigned: where plain char is signed, bytes from 0x80 up would be
        // negative and pass the ASCII test below.
        for (unsigned char c : request.body) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (charset == "us-ascii") {
                out += "\xEF\xBF\xBD";  // not ASCII: the replacement character
            } else {
                // An ISO-8859-1 byte equals its code point, so two UTF-8 bytes are enough. 0xE9
                // gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    return std::nullopt;
}

void RpcController::call(const HttpRequest& request, const HttpServer::Respond& respond) const {
    // This test comes before decoding, because the body of such a request was not read in full.
    if (request.bodyTooLarge) {
        respond(jsonAnswer(RpcDispatcher::tooLargeAnswer(maxBodyBytes_)));
        return;
    }
    std::optional<std::string> text = decodeBody(request);
    if (!text) {
        HttpResponse unsupported;
        unsupported.status = 415;
        respond(std::move(unsupported));
        return;
    }
    // `text` needs to live just until handleAsync returns, since the body is parsed before any
    // wait. `respond` is copied into the callback, which may run long after call() has returned.
    dispatcher_.handleAsync(*text, nullptr, later_,
                            [respond](std::optional<std::string> answer, std::exception_ptr failure) {
                                // Rethrowing is the way to reach the message inside an
                                // exception_ptr. The message goes to the log, and the client sees
                                // a bare 500.
                                if (failure) {
                                    try {
                                        std::rethrow_exception(failure);
                                    } catch (const std::exception& e) {
                                        logger()->error("JSON-RPC request failed: {}", e.what());
                                    } catch (...) {
                                        logger()->error("JSON-RPC request failed");
                                    }
                                    HttpResponse error;
                                    error.status = 500;
                                    respond(std::move(error));
                                    return;
                                }
                                // No answer means that everything in the body was a notification.
                                if (!answer) {
                                    HttpResponse none;
                                    none.status = 204;
                                    respond(std::move(none));
                                    return;
                                }
                                respond(jsonAnswer(std::move(*answer)));
                            });
}

Json RpcController::discover() const {
    Json methods = Json::array();
    for (const RpcMethodSpec& spec : rpc_.specs()) methods.push(spec.toJson());
    for (const RpcMethodSpec& spec : subscriptionSpecs()) methods.push(spec.toJson());
    return Json::object(
        {{"jsonrpc", Json::string("2.0")},
         {"transport", Json::array({Json::string("POST /rpc"), Json::string("ws://\xE2\x80\xA6/rpc/ws")})},
         {"methods", std::move(methods)}});
}

}  // namespace velmora
