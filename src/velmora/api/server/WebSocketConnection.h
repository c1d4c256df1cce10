#pragma once

#include <cstdint>
#include <functional>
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

// One text frame in up to three parts: a large part that many frames carry (a block's view) is held once.
struct WebSocketText {
    std::string head;
    std::shared_ptr<const std::string> body;
    std::string tail;

    WebSocketText() = default;
    // A plain text is a one-part frame.
    WebSocketText(std::string text) : head(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    WebSocketText(const char* text) : head(text) {}             // NOLINT(google-explicit-constructor)
    WebSocketText(std::string h, std::shared_ptr<const std::string> b, std::string t)
        : head(std::move(h)), body(std::move(b)), tail(std::move(t)) {}

    std::size_t size() const { return head.size() + (body ? body->size() : 0) + tail.size(); }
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

    // What waits in the send guard: the bytes handed over and not yet written (the write under way included),
    // and how long that write has been under way (0 when none is).
    struct Backlog {
        std::size_t bytes = 0;
        int64_t writingForMillis = 0;
    };

    // The server's side of the connection.
    class Channel {
    public:
        virtual ~Channel() = default;
        virtual bool isOpen() const = 0;
        virtual void send(WebSocketText text) = 0;
        virtual void close(uint16_t code, std::string reason) noexcept = 0;
        virtual Backlog backlog() const = 0;
        virtual bool awaitBacklog(std::size_t bytes, std::function<void()> ready) = 0;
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
    void send(WebSocketText text) {
        auto c = channel_.lock();
        if (!c) throw WebSocketSendException("WebSocket session is closed");
        c->send(std::move(text));
    }
    // Nothing waits once the connection is gone.
    Backlog backlog() const {
        auto c = channel_.lock();
        return c ? c->backlog() : Backlog{};
    }
    // True when at most `bytes` wait now. Otherwise `ready` is kept (in place of one kept before) and called
    // once, from an I/O thread with no lock held, when the backlog has fallen to `bytes` or the connection has
    // ended; it must be quick and must not send.
    bool awaitBacklog(std::size_t bytes, std::function<void()> ready) {
        auto c = channel_.lock();
        return !c || c->awaitBacklog(bytes, std::move(ready));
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
