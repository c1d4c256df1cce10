#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "velmora/api/server/HttpMessage.h"
#include "velmora/api/server/HttpServer.h"

namespace velmora::httpserver {

// Takes over an upgrade request's connection as a WebSocket session of `route` for `client` (whose place
// the caller reserved) and starts its opening handshake; the server tracks it from here on.
void openWebSocketSession(boost::beast::tcp_stream stream, HttpServer::Impl& server,
                          const HttpServer::WebSocketRoute& route, std::string client,
                          boost::beast::http::request<boost::beast::http::string_body> upgrade, HttpRequest head);

}  // namespace velmora::httpserver
