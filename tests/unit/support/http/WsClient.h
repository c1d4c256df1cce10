#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// A blocking WebSocket client of a loopback port. Reads wait at most their timeout; a read that timed out
// stays pending and the next read goes on waiting for the same frame, so "nothing arrives for a while" can be
// asked without breaking the connection.
class WsClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // `receiveBuffer` > 0 sets the socket's receive buffer before it connects (a client that reads slowly).
    explicit WsClient(uint16_t port, const Headers& headers = {}, int receiveBuffer = 0,
                      const std::string& path = "/rpc/ws");
    ~WsClient();

    // The HTTP status an upgrade attempt is answered with (101 when it is accepted; the connection is dropped).
    static int upgradeStatus(uint16_t port, const Headers& headers = {}, const std::string& path = "/rpc/ws");

    void send(const std::string& text);
    void sendBinary(const std::string& bytes);
    // Only the head of a masked text frame announcing `length` payload bytes, none of which follow.
    void sendFrameHeader(uint64_t length);
    // The next text frame; nothing when the connection has closed (see closeCode) or the timeout passed.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends a request and reads the next frame; "" when none came.
    std::string call(const std::string& request);

    bool closed() const { return closed_; }
    // The close status the server sent, 0 when none.
    uint16_t closeCode() const { return closeCode_; }
    // Ends the connection without a close handshake.
    void drop();

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    bool pending_ = false;
    bool ready_ = false;
    boost::beast::error_code readError_;
    bool closed_ = false;
    uint16_t closeCode_ = 0;
};

}  // namespace velmora::test
