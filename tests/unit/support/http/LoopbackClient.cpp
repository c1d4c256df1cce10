/*
 * Sends request text exactly as given over a blocking connection and parses what comes back, so
 * that a test controls each byte of its request.
 */
#include "support/http/LoopbackClient.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace velmora::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

LoopbackClient::LoopbackClient(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const timeval timeout{20, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void LoopbackClient::send(const std::string& raw) { asio::write(socket_, asio::buffer(raw)); }

LoopbackClient::Response LoopbackClient::read() {
    Response response;
    // Bytes received beyond this response stay in buffer_, where the next read starts, so several
    // responses can follow on one connection.
    http::read(socket_, buffer_, response);
    return response;
}

std::string LoopbackClient::get(const std::string& path, const std::string& extraHeaders) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

}  // namespace velmora::test
