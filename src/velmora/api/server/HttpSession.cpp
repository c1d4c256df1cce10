/*
 * Serves one accepted TCP connection, a request at a time. The head is read first; filters,
 * WebSocket paths, the route, preflight, method and Accept check then decide, in that order,
 * whether the request is refused, handed to a WebSocket session or given its body. A dispatched
 * request runs on the worker pool, and its answer is posted back to the stream's executor, where
 * the write either starts the next head or drains and closes. Pending operations hold a shared
 * pointer to the session, which keeps it alive between callbacks.
 */
#include "velmora/api/server/HttpSession.h"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "velmora/api/server/CrossOrigin.h"
#include "velmora/api/server/HttpServerImpl.h"
#include "velmora/api/server/WebSocketSession.h"
#include "velmora/util/LogText.h"

namespace velmora::httpserver {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Bounds the request line and fields together at 16384 bytes; a longer head ends the read with
// header_limit, which onHead answers with 431.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// What a closing connection still reads (and drops) of a body it refused, so that the client sees the answer.
constexpr std::size_t kLingerBytes = 8u << 20;
// One deadline for the whole drain: linger sets it and drain does not renew it, so a client that
// trickles bytes is still cut off after three seconds.
constexpr auto kLingerTime = std::chrono::seconds(3);

// An IPv4 client on a dual-stack socket shows up as a v4-mapped IPv6 address. It is unwrapped to
// the plain IPv4 text, so one client has the same text whichever kind of socket accepted it.
std::string hostText(const asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    }
    return address.to_string();
}

// Worker threads stay off the per-request fields: dispatch gives them the moved-out request and a
// copied handler pointer, and answers come back through the stream's executor.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    void closeNow() noexcept override { close(); }

    HttpSession(tcp::socket socket, HttpServer::Impl& server) : stream_(std::move(socket)), server_(server) {
        // The peer may already be gone, in which case the lookup fails. The session still starts,
        // with remote_ left empty.
        beast::error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = hostText(remote.address());
    }

    // Separate from the constructor because shared_from_this needs a shared pointer that already
    // owns the session.
    void begin() {
        asio::dispatch(stream_.get_executor(),
                       [self = shared_from_this()] { guarded("HTTP connection", [&] { self->readHead(); }); });
    }

private:
    void readHead() {
        // A Beast parser handles a single message, so each request gets a new one. buffer_ is kept
        // instead, since it may already hold the start of a pipelined next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The route, and so its body limit, is not known yet. With Beast's default limit left on,
        // a large declared length would already fail the head read; readBody sets the real limit.
        parser_->body_limit(boost::none);
        request_ = HttpRequest{};
        // Covers both the idle wait for a next request and the reading of its head. The body read
        // sets no deadline of its own, so it runs under this one until write renews it.
        stream_.expires_after(std::chrono::milliseconds(server_.options.idleTimeoutMillis));
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec) {
        guarded("HTTP request head", [&] {
            if (ec) {
                // On these errors the client has left, gone idle or been closed by us, so there is
                // nobody to answer. Other errors are answered as a bad head, with 431 or 400;
                // request_.path is still empty then.
                if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                    ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
                    HttpResponse bad = server_.refused(request_.path, ec == http::error::header_limit ? 431 : 400);
                    bad.close = true;
                    write(std::move(bad), false);
                    return;
                }
                close();
                return;
            }
            examineHead();
        });
    }

    // Runs with the head parsed and the body still unread, so a refusal can go out before a large
    // upload is taken in. Each branch that answers or hands over must return, or a second write
    // would start.
    void examineHead() {
        const auto& head = parser_->get();
        request_ = HttpRequest::of(std::string(head.method_string()), std::string(head.target()));
        for (const auto& field : head)
            request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        // A chunked body declares no length, so the field stays unset. refuse then closes instead
        // of draining, and readBody relies on the parser's own count.
        if (auto length = parser_->content_length()) request_.contentLength = *length;
        request_.remoteAddress = remote_;
        keepAlive_ = head.keep_alive();

        // The first filter that returns a response ends the request. Filters run ahead of the
        // WebSocket lookup, so they cover upgrades too.
        for (const Filter& filter : server_.filters) {
            if (auto refusal = filter(request_)) {
                refuse(std::move(*refusal), DEFAULT_BODY_LIMIT);
                return;
            }
        }
        // A WebSocket path wins over a route with the same path; a plain request to it gets 400
        // from upgrade.
        if (const auto ws = server_.webSockets.find(request_.path); ws != server_.webSockets.end()) {
            upgrade(ws->second);
            return;
        }
        route_ = server_.match(request_.path);
        // The fallback is asked only when no route matched, and may return null itself, which
        // leads to the 404.
        if (route_ == nullptr && server_.fallback) route_ = server_.fallback(request_.path);
        if (route_ == nullptr) {
            refuse(server_.refused(request_.path, 404), DEFAULT_BODY_LIMIT);
            return;
        }
        // Set before the 405, 406 and 413 answers are built, since withCrossOrigin reads it:
        // without those headers a browser would hide the error from the calling script.
        decorate_ = route_->crossOrigin && request_.header("Origin").has_value();
        if (route_->crossOrigin && CrossOrigin::isPreflight(request_)) {
            refuse(CrossOrigin::preflight(request_, *route_), DEFAULT_BODY_LIMIT);
            return;
        }
        const auto handler = route_->methods.find(request_.method);
        // The catch-all takes methods missing from the map, and skips the Accept check below.
        if (handler == route_->methods.end() && route_->otherMethods) {
            handler_ = &route_->otherMethods;
            readBody(route_->bodyLimit, [self = shared_from_this()](bool tooLarge) { self->dispatch(tooLarge); });
            return;
        }
        if (handler == route_->methods.end()) {
            HttpResponse notAllowed = server_.refused(request_.path, 405);
            std::string allow;
            // Methods GET and POST give "GET, POST". HTTP requires this header on a 405.
            for (const auto& [method, h] : route_->methods) allow += (allow.empty() ? "" : ", ") + method;
            notAllowed.set("Allow", allow);
            refuse(withCrossOrigin(std::move(notAllowed)), route_->bodyLimit);
            return;
        }
        if (route_->producesJson && !CrossOrigin::acceptsJson(request_.header("Accept"))) {
            refuse(withCrossOrigin(server_.refused(request_.path, 406)), route_->bodyLimit);
            return;
        }
        // Points into the route's own map, so the routes must stay in place and unchanged while
        // sessions run.
        handler_ = &handler->second;
        readBody(route_->bodyLimit, [self = shared_from_this()](bool tooLarge) { self->dispatch(tooLarge); });
    }

    // Hands the connection to a WebSocket session when the request asks for the upgrade and a place is free.
    void upgrade(const WebSocketRoute& route) {
        if (!websocket::is_upgrade(parser_->get())) {
            refuse(server_.refused(request_.path, 400), DEFAULT_BODY_LIMIT);
            return;
        }
        // The place is reserved under this text and the WebSocket session gives it back under the
        // same text, so the two must not differ. Clients without a key function or a known address
        // share "unknown".
        const std::string client = route.clientKey ? route.clientKey(request_) : remote_.value_or("unknown");
        if (!server_.reserveWebSocket(route, client)) {
            refuse(server_.refused(request_.path, 503), DEFAULT_BODY_LIMIT);
            return;
        }
        // The stream leaves this session here. Nothing may use stream_, parser_ or request_
        // afterwards, and no further read is started.
        openWebSocketSession(std::move(stream_), server_, route, client, parser_->release(), std::move(request_));
    }

    // Reads the body up to `limit` bytes and calls `next(tooLarge)`; a transport failure closes.
    void readBody(std::size_t limit, std::function<void(bool)> next) {
        parser_->body_limit(limit);
        // Without a body the parser is done after the head, and next runs at once, inside this
        // call.
        if (parser_->is_done()) {
            next(false);
            return;
        }
        // The parser checks a declared length against the limit only while reading the head: check it here.
        if (request_.contentLength && *request_.contentLength > limit) {
            next(true);
            return;
        }
        // Such a client holds its body back until told to go on. The check follows the length
        // check, so a body declared too large is never invited.
        if (const auto expect = request_.header("Expect"); expect && beast::iequals(*expect, "100-continue")) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(stream_, *cont,
                              [self = shared_from_this(), cont, next](beast::error_code ec, std::size_t) {
                                  guarded("HTTP continue", [&] {
                                      if (ec) {
                                          self->close();
                                          return;
                                      }
                                      self->readRest(next);
                                  });
                              });
            return;
        }
        readRest(std::move(next));
    }

    // A chunked body shows its size only while being read. With a limit of 1000, a declared 1500
    // bytes is refused in readBody, while 1500 chunked bytes end here with body_limit; both call
    // next(true).
    void readRest(std::function<void(bool)> next) {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this(), next = std::move(next)](beast::error_code ec, std::size_t) {
                             guarded("HTTP request body", [&] {
                                 if (ec == http::error::body_limit) {
                                     next(true);
                                 } else if (ec) {
                                     self->close();
                                 } else {
                                     next(false);
                                 }
                             });
                         });
    }

    // Answers without running a handler: reads a body the route would take (to keep the connection), or closes.
    void refuse(HttpResponse response, std::size_t limit) {
        // With no body the stream already stands at the next request, so the connection can be
        // kept.
        const bool hasBody = !parser_->is_done();
        if (!hasBody) {
            write(std::move(response), keepAlive_);
            return;
        }
        // Reading the body to its end puts the stream at the next request. That needs a known
        // length within the limit and no Expect: with a limit of 4096, a declared 2000 bytes is
        // read and dropped, while a chunked body is not.
        if (request_.contentLength && *request_.contentLength <= limit && !request_.header("Expect")) {
            readBody(limit, [self = shared_from_this(), response = std::move(response)](bool tooLarge) mutable {
                self->write(std::move(response), self->keepAlive_ && !tooLarge);
            });
            return;
        }
        // The answer goes out ahead of the unread body, and passing false makes write linger
        // rather than look for a next head in the body's bytes.
        write(std::move(response), false);
    }

    void dispatch(bool tooLarge) {
        request_.bodyTooLarge = tooLarge;
        if (tooLarge) {
            if (!route_->oversizeToHandler) {
                write(withCrossOrigin(server_.refused(request_.path, 413)), false);
                return;
            }
            // The rest of the body is still on the wire, so the connection cannot serve another
            // request. The handler sees bodyTooLarge and an empty body.
            keepAlive_ = false;
        } else {
            request_.body = std::move(parser_->get().body());
        }
        // request_ is moved-from after this, until readHead resets it. The shared pointer lets the
        // copyable std::function task carry the request.
        auto request = std::make_shared<HttpRequest>(std::move(request_));
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The answer holds the connection: nothing else does while a call waits between looks.
        Respond respond = [self = shared_from_this(), answered](HttpResponse response) {
            // The first answer wins. A handler that answers and then throws would otherwise have
            // its 500 written over the same connection.
            if (answered->exchange(true)) return;
            asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                guarded("HTTP answer",
                        [&] { self->write(self->withCrossOrigin(std::move(response)), self->keepAlive_); });
            });
        };
        // Copied because the handler can still be running after it has answered, when write's
        // completion clears handler_.
        const Handler* handler = handler_;
        // Holding the session keeps the connection while its handler runs or waits.
        server_.workers->post([self = shared_from_this(), handler, request, respond] {
            try {
                (*handler)(*request, respond);
            } catch (const std::exception& e) {
                logger()->error("HTTP handler of {} failed: {}", LogText::sanitize(request->path),
                                LogText::sanitize(e.what()));
                respond(self->server_.refused(request->path, 500));
            } catch (...) {
                logger()->error("HTTP handler of {} failed", LogText::sanitize(request->path));
                respond(self->server_.refused(request->path, 500));
            }
        });
    }

    HttpResponse withCrossOrigin(HttpResponse response) const {
        if (decorate_) CrossOrigin::decorate(response);
        return response;
    }

    void write(HttpResponse response, bool keepAlive) {
        // Either side can end the connection: the caller by its argument, or the response by its
        // close flag.
        keepAlive = keepAlive && !response.close;
        auto message =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
        // insert adds a field instead of replacing one, so repeated names such as Set-Cookie go
        // out as separate lines.
        for (auto& [name, value] : response.headers) message->insert(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(keepAlive);
        // Derives Content-Length from the body, so it must come after the body is set.
        message->prepare_payload();
        stream_.expires_after(std::chrono::milliseconds(server_.options.idleTimeoutMillis));
        // Unread body bytes would be parsed as the next request's head, so they rule out reuse
        // even when keepAlive is true.
        const bool bodyUnread = parser_ && !parser_->is_done();
        http::async_write(
            stream_, *message,
            [self = shared_from_this(), message, keepAlive, bodyUnread](beast::error_code ec, std::size_t) {
                guarded("HTTP write", [&] {
                    if (ec) {
                        self->close();
                    } else if (keepAlive && !bodyUnread) {
                        self->route_ = nullptr;
                        self->handler_ = nullptr;
                        self->readHead();
                    } else {
                        self->linger();
                    }
                });
            });
    }

    // Half-closes and drops what the client still sends for a while, so that it reads the answer before the
    // connection goes.
    void linger() {
        beast::error_code ec;
        // Closing a socket with unread input can make TCP send a reset, which may discard the
        // answer at the client. Half-closing ends our side and leaves the input to drain.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(kLingerTime);
        drain();
    }

    void drain() {
        scratch_.resize(64 * 1024);
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    guarded("HTTP linger", [&] {
                                        self->drained_ += n;
                                        // End of stream, the deadline or the byte limit ends the
                                        // loop. With full 64 KiB reads, 128 of them make exactly 8
                                        // MiB and pass; the 129th closes.
                                        if (ec || self->drained_ > kLingerBytes) {
                                            self->close();
                                            return;
                                        }
                                        self->drain();
                                    });
                                });
    }

    // Errors are ignored, so closing twice does no harm. A head read still pending ends with
    // operation_aborted, which onHead takes quietly.
    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    // A plain reference: the server must outlive its sessions.
    HttpServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    // Empty when the peer's address could not be read.
    std::optional<std::string> remote_;
    bool keepAlive_ = true;
    const Route* route_ = nullptr;
    const Handler* handler_ = nullptr;
    bool decorate_ = false;  // a cross-origin request of a route that allows them
    std::vector<char> scratch_;
    std::size_t drained_ = 0;
};

}  // namespace

// Tracked before the first read starts, so the server can reach the connection from its beginning.
void openHttpSession(tcp::socket socket, HttpServer::Impl& server) {
    auto session = std::make_shared<HttpSession>(std::move(socket), server);
    server.track(session);
    session->begin();
}

}  // namespace velmora::httpserver
