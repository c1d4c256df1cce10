#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

namespace velmora::test {

// A blocking HTTP client connection to a loopback port with a read deadline, so that a server that never
// answers fails the test instead of hanging it.
class LoopbackClient {
public:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    explicit LoopbackClient(uint16_t port);

    void send(const std::string& raw);
    Response read();
    Response exchange(const std::string& raw) {
        send(raw);
        return read();
    }

    // A GET of the path with extra header lines (each ending in CRLF).
    static std::string get(const std::string& path, const std::string& extraHeaders = "");

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace velmora::test
