#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/api/server/HttpMessage.h"

namespace velmora {

// A hand-over that the connection refused: its send limits were exceeded, or it is closing.
class WebSocketSendException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One open WebSocket of the HTTP server, as its handler sees it. Every text sent passes the connection's send
// guard: texts go out one frame at a time in the order handed over, and a sender never waits for another's
// write. While a write is under way a hand-over only queues, and fails when that write started more than
// SEND_TIMEOUT_MS ago or the queued texts would exceed SEND_BUFFER_BYTES; the guard then writes nothing more
// and drops later texts without failing. Safe from any thread; outliving the server is harmless.
class WebSocketConnection {
public:
    static constexpr int64_t SEND_TIMEOUT_MS = 5000;
    static constexpr std::size_t SEND_BUFFER_BYTES = 2097152;

    // The server's side of the connection.
    class Channel {
    public:
        virtual ~Channel() = default;
        virtual bool isOpen() const = 0;
        virtual void send(std::string text) = 0;
        virtual void close(uint16_t code, std::string reason) noexcept = 0;
    };

    WebSocketConnection(std::string id, HttpRequest upgrade, std::weak_ptr<Channel> channel)
        : id_(std::move(id)), upgrade_(std::move(upgrade)), channel_(std::move(channel)) {}

    // Unique among open connections.
    const std::string& id() const { return id_; }
    // The upgrade request's head: headers and the client's address.
    const HttpRequest& upgradeRequest() const { return upgrade_; }

    bool isOpen() const {
        auto c = channel_.lock();
        return c && c->isOpen();
    }
    // One text frame; WebSocketSendException when the guard refuses it or the connection is closing.
    void send(std::string text) {
        auto c = channel_.lock();
        if (!c) throw WebSocketSendException("WebSocket session is closed");
        c->send(std::move(text));
    }
    // Stops sending, sends the close once a write under way has ended, and closes hard after a time bound.
    void close(uint16_t code, std::string reason = {}) noexcept {
        if (auto c = channel_.lock()) c->close(code, std::move(reason));
    }

private:
    std::string id_;
    HttpRequest upgrade_;
    std::weak_ptr<Channel> channel_;
};

}  // namespace velmora
