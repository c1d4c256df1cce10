/*
 * Drives a WebSocket connection from a single test thread. Reads and text writes are started
 * asynchronously and completed by running io_ inside the calling method, so nothing progresses
 * between calls. A read that timed out stays registered, and its handler may fire while send is
 * running io_; the flags and buffer_ hold the result until the next read collects it.
 */
#include "support/http/WsClient.h"

#include <boost/beast/http.hpp>
#include <stdexcept>

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void connectSocket(tcp::socket& socket, uint16_t port, int receiveBuffer) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    socket.open(tcp::v4());
    // TCP settles the window scale while connecting, so a small buffer has to be set between open
    // and connect.
    if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect(endpoint);
}

auto decorator(const WsClient::Headers& headers) {
    return websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
    });
}

}  // namespace

WsClient::WsClient(uint16_t port, const Headers& headers, int receiveBuffer, const std::string& path) : ws_(io_) {
    connectSocket(ws_.next_layer(), port, receiveBuffer);
    ws_.set_option(decorator(headers));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    // Sends each message as one frame instead of splitting it.
    ws_.auto_fragment(false);
}

WsClient::~WsClient() { drop(); }

int WsClient::upgradeStatus(uint16_t port, const Headers& headers, const std::string& path) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    connectSocket(ws.next_layer(), port, 0);
    ws.set_option(decorator(headers));
    websocket::response_type response;
    beast::error_code ec;
    // With an error code in place of an exception, a refused upgrade still leaves its status in
    // the response.
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), path, ec);
    const int status = response.result_int();
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    return status;
}

void WsClient::send(const std::string& text) {
    bool done = false;
    beast::error_code error;
    ws_.text(true);
    ws_.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
        done = true;
        error = ec;
    });
    // An io_context that ran out of work stays stopped, and would run no handler until restarted.
    io_.restart();
    // The 20 seconds apply to each step, and a step may be the completion of a pending read.
    while (!done && io_.run_one_for(std::chrono::seconds(20)) > 0) {
    }
    if (!done) throw std::runtime_error("WebSocket write did not complete");
    if (error) throw beast::system_error(error);
}

void WsClient::sendBinary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
    ws_.text(true);
}

void WsClient::sendFrameHeader(uint64_t length) {
    std::string head;
    // 0x81 marks a final text frame; 0x80 says the payload is masked and 127 that an eight-byte
    // length follows, highest byte first. A length of 65536 gives 00 00 00 00 00 01 00 00. The
    // mask key ends the head.
    head.push_back(static_cast<char>(0x81));
    head.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((length >> shift) & 0xFF));
    head.append("\x01\x02\x03\x04", 4);
    asio::write(ws_.next_layer(), asio::buffer(head));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
    if (closed_) return std::nullopt;
    // Starts a new read just when none is outstanding, as a stream allows one at a time.
    if (!pending_) {
        pending_ = true;
        ready_ = false;
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            ready_ = true;
            readError_ = ec;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    io_.restart();
    while (!ready_ && std::chrono::steady_clock::now() < deadline) {
        if (io_.run_one_until(deadline) == 0 && io_.stopped()) io_.restart();
    }
    if (!ready_) return std::nullopt;
    pending_ = false;
    if (readError_) {
        closed_ = true;
        closeCode_ = ws_.reason().code;
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    // Emptied so that the next message is not appended to this one.
    buffer_.consume(buffer_.size());
    return text;
}

std::string WsClient::call(const std::string& request) {
    send(request);
    return read().value_or("");
}

void WsClient::drop() {
    // Errors are dropped, so the destructor may repeat an earlier call.
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
}

}  // namespace velmora::test
