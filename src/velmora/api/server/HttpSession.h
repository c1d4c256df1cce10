#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "velmora/api/server/HttpServer.h"

namespace velmora::httpserver {

// Serves an accepted connection: its requests in turn, each routed to a handler on the worker pool, until it
// closes or upgrades to WebSocket; the server tracks it from here on.
void openHttpSession(boost::asio::ip::tcp::socket socket, HttpServer::Impl& server);

}  // namespace velmora::httpserver
