/*
 * Runs an upgraded connection from its opening handshake to the handler's closed call. Incoming
 * texts go to the worker pool one at a time, and the next read starts once the handler reports
 * done. Outgoing texts meet under a mutex: the first starts a chain of writes on the strand, later
 * ones queue behind it. A requested close waits for the write under way, within a time bound,
 * while a failed read or write goes straight to hardClose, which gives back the client's place and
 * has the handler told.
 */
#include "velmora/api/server/WebSocketSession.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "velmora/api/server/HttpServerImpl.h"
#include "velmora/api/server/WebSocketConnection.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Mutex.h"

namespace velmora::httpserver {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// What a connection that was asked to close waits for its close handshake (behind a write under way) before
// its socket is closed hard; also the bound of the opening handshake.
constexpr auto kWebSocketCloseBound = std::chrono::seconds(30);

// One upgraded connection. Its I/O runs on the connection's strand; texts handed over from any thread meet in
// the send guard (the queue under `mutex_`), and frames go to the worker pool one at a time.
class WebSocketSession : public Connection,
                         public WebSocketConnection::Channel,
                         public std::enable_shared_from_this<WebSocketSession> {
public:
    // closeTimer_ takes its executor from ws_, so ws_ must stay declared ahead of it. Server and
    // route are held by reference and must outlive the session.
    WebSocketSession(beast::tcp_stream stream, HttpServer::Impl& server, const WebSocketRoute& route,
                     std::string client)
        : ws_(std::move(stream)),
          server_(server),
          route_(route),
          client_(std::move(client)),
          closeTimer_(ws_.get_executor()) {}

    // Gives the place back when the session goes without passing hardClose; after hardClose this
    // does nothing.
    ~WebSocketSession() override { release(); }

    void begin(http::request<http::string_body> upgrade, HttpRequest head) {
        // The facade gets a weak pointer, since the session owns the facade and a strong one back
        // would keep both alive forever.
        facade_ = std::make_shared<WebSocketConnection>("ws-" + std::to_string(++server_.webSocketIds), std::move(head),
                                                        weak_from_this());
        // Turns off the deadline left from the HTTP phase, which would otherwise cut the
        // connection. The WebSocket stream keeps its own timeouts, set next.
        beast::get_lowest_layer(ws_).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = kWebSocketCloseBound;
        ws_.set_option(timeouts);
        ws_.read_message_max(route_.maxMessageBytes);
        // Keeps each text a single frame, however large.
        ws_.auto_fragment(false);
        // async_accept needs the request until it completes, so the callback holds it.
        auto request = std::make_shared<http::request<http::string_body>>(std::move(upgrade));
        ws_.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
            guarded("WebSocket accept", [&] { self->onAccept(ec); });
        });
    }

    // Closes the socket and nothing else. Pending I/O then fails, and its callback does the
    // bookkeeping through hardClose.
    void closeNow() noexcept override {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    bool isOpen() const override {
        LockGuard lock(mutex_);
        return open_;
    }

    void send(WebSocketText text) override {
        UniqueLock lock(mutex_);
        // Comes before the open check, so once a limit was exceeded later texts vanish quietly,
        // even after the connection has closed.
        if (overLimit_) return;
        if (!open_) throw WebSocketSendException("WebSocket session is closed");
        const auto now = std::chrono::steady_clock::now();
        if (writing_) {
            // Measured from the start of the current frame: if that was 6 s ago the text is
            // refused, if 3 s ago it goes on to the size check.
            if (now - writeStarted_ > std::chrono::milliseconds(WebSocketConnection::SEND_TIMEOUT_MS)) {
                overLimit();
                throw WebSocketSendException("Send time limit (" +
                                             std::to_string(WebSocketConnection::SEND_TIMEOUT_MS) + " ms) exceeded");
            }
            // Counts queued bytes, not the frame being written. With 2000000 queued, 97152 more
            // reach the limit exactly and fit, while 100000 more are refused. A text that finds no
            // write under way is not measured.
            if (queuedBytes_ + text.size() > WebSocketConnection::SEND_BUFFER_BYTES) {
                overLimit();
                throw WebSocketSendException("Buffer size limit (" +
                                             std::to_string(WebSocketConnection::SEND_BUFFER_BYTES) +
                                             " bytes) exceeded");
            }
            queuedBytes_ += text.size();
            queue_.push_back(std::move(text));
            return;
        }
        // This text is the write under way from now on, whatever the queue meets meanwhile.
        writing_ = true;
        // writing_ was set under the same lock, so a second sender queues rather than starting a
        // second chain; Beast allows one write at a time.
        writeStarted_ = now;
        writingBytes_ = text.size();
        underWay_ = std::move(text);
        lock.unlock();
        // The sender may be on any thread, while ws_ is used from the strand.
        asio::post(ws_.get_executor(),
                   [self = shared_from_this()] { guarded("WebSocket write", [&] { self->writeNext(); }); });
    }

    WebSocketConnection::Backlog backlog() const override {
        LockGuard lock(mutex_);
        return backlogLocked();
    }

    bool awaitBacklog(std::size_t bytes, std::function<void()> ready) override {
        LockGuard lock(mutex_);
        // When this returns true, ready is neither kept nor called. Check and storing share one
        // lock, so a backlog that falls in between cannot be missed.
        if (!open_ || backlogLocked().bytes <= bytes) return true;
        drainedAt_ = bytes;
        drained_ = std::move(ready);
        return false;
    }

    void close(uint16_t code, std::string reason) noexcept override {
        {
            LockGuard lock(mutex_);
            // The first close decides the code and reason; later ones, and those after hardClose,
            // are ignored.
            if (closing_) return;
            closing_ = true;
            open_ = false;
            // Texts still waiting are dropped, but one already under way is left to finish.
            queue_.clear();
            queuedBytes_ = 0;
            // Written once, before the strand can see the close, so startClose reads it without
            // the lock.
            closeReason_.code = code;
            closeReason_.reason = reason;
        }
        guarded("WebSocket close", [&] {
            asio::post(ws_.get_executor(),
                       [self = shared_from_this()] { guarded("WebSocket close", [&] { self->beginClose(); }); });
        });
    }

private:
    WebSocketConnection::Backlog backlogLocked() const REQUIRES(mutex_) {
        if (!writing_) return {queuedBytes_, 0};
        const auto running = std::chrono::steady_clock::now() - writeStarted_;
        // 300 bytes queued behind a 200-byte frame give 500. The time is at least 1, because 0
        // stands for no write under way.
        return {queuedBytes_ + writingBytes_,
                std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(running).count())};
    }

    // The waiter, when the backlog has fallen to its mark or the connection has ended; under the guard's lock.
    std::function<void()> takeDrained() REQUIRES(mutex_) {
        // The exchange empties the slot, so a waiter is called once. The caller must run it after
        // unlocking, as it may ask the connection for its backlog, which takes the same mutex.
        if (!drained_ || (open_ && backlogLocked().bytes > drainedAt_)) return {};
        return std::exchange(drained_, {});
    }

    // Leaves open_ and writing_ alone: the frame under way finishes, and writeNext then finds the
    // queue empty and ends the chain.
    void overLimit() REQUIRES(mutex_) {
        overLimit_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }

    void onAccept(beast::error_code ec) {
        if (ec) {
            hardClose();
            return;
        }
        {
            LockGuard lock(mutex_);
            // A close may have arrived during the handshake; the connection then never counts as
            // open.
            open_ = !closing_;
        }
        accepted_ = true;
        // Called on the strand before the first read, so the handler hears of the connection ahead
        // of its first frame. An exception here is logged and reading goes on.
        if (route_.opened) guarded("WebSocket open", [&] { route_.opened(facade_); });
        read();
    }

    void read() {
        // Once the close handshake has started, async_close itself reads and drops input until the
        // peer's close frame, so no other read may run.
        if (closeStarted_ || ended_) return;
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            guarded("WebSocket read", [&] { self->onRead(ec); });
        });
    }

    void onRead(beast::error_code ec) {
        // The peer's own close frame also arrives as an error, so an orderly end takes this path
        // too.
        if (ec) {
            hardClose();
            return;
        }
        if (!ws_.got_text()) {
            buffer_.consume(buffer_.size());
            close(1003, "Binary messages not supported");
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        // While set, no other read is pending, and hardClose leaves the closed call to frameDone.
        handling_ = true;
        auto self = shared_from_this();
        auto once = std::make_shared<std::atomic<bool>>(false);
        std::function<void(bool)> done = [self, once](bool failed) {
            // Counts the first report only: a handler that calls done and then throws would
            // otherwise start two reads.
            if (once->exchange(true)) return;
            asio::post(self->ws_.get_executor(),
                       [self, failed] { guarded("WebSocket frame", [&] { self->frameDone(failed); }); });
        };
        server_.workers->post([self, text = std::move(text), done]() mutable {
            try {
                if (self->route_.message) {
                    self->route_.message(self->facade_, std::move(text), done);
                } else {
                    // With no message handler the text is dropped and reading goes on.
                    done(false);
                }
            } catch (const std::exception& e) {
                logger()->error("WebSocket frame of {} failed: {}", self->facade_->id(), LogText::sanitize(e.what()));
                done(true);
            } catch (...) {
                logger()->error("WebSocket frame of {} failed", self->facade_->id());
                done(true);
            }
        });
    }

    void frameDone(bool failed) {
        handling_ = false;
        // The connection ended while the handler had the frame, so the closed call held back by
        // hardClose is made now.
        if (ended_) {
            announceClosed();
        } else if (failed) {
            // 1011 is the protocol's code for an internal error. No further read is started here.
            close(1011, "");
        } else {
            read();
        }
    }

    void writeNext() {
        UniqueLock lock(mutex_);
        // send has already set the size and start time for this text; a queued one gets them
        // below, so the time limit applies to each frame by itself.
        if (underWay_) {
            current_ = std::move(*underWay_);
            underWay_.reset();
        } else if (!queue_.empty()) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= current_.size();
            writingBytes_ = current_.size();
            writeStarted_ = std::chrono::steady_clock::now();
        } else {
            // The chain ends here, and the next send starts a new one.
            writing_ = false;
            writingBytes_ = 0;
            current_ = {};
            // Read under the lock that clears writing_. A close that came earlier found a write
            // under way and left the handshake to this point; a later one finds none and starts it
            // itself.
            const bool closeWaits = closing_;
            std::function<void()> drained = takeDrained();
            lock.unlock();
            if (drained) drained();
            if (closeWaits) startClose();
            return;
        }
        std::function<void()> drained = takeDrained();
        lock.unlock();
        if (drained) drained();
        ws_.text(true);
        // The three parts go out as one message without being joined. They point into current_,
        // which must not change until the write completes.
        const std::array<asio::const_buffer, 3> frame{
            asio::buffer(current_.head), current_.body ? asio::buffer(*current_.body) : asio::const_buffer(),
            asio::buffer(current_.tail)};
        ws_.async_write(frame, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            guarded("WebSocket write", [&] {
                if (ec) {
                    self->hardClose();
                    return;
                }
                self->writeNext();
            });
        });
    }

    void beginClose() {
        if (ended_) return;
        // Armed before the check for a write under way, so a write that hangs is bounded too.
        closeTimer_.expires_after(kWebSocketCloseBound);
        closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            guarded("WebSocket close bound", [&] {
                // An error here means hardClose cancelled the timer.
                if (!ec) self->hardClose();
            });
        });
        {
            LockGuard lock(mutex_);
            if (writing_) return;  // the write under way ends first, then writeNext closes
        }
        startClose();
    }

    void startClose() {
        // beginClose and writeNext can both arrive here, so the flag admits one. Without a
        // completed handshake there is no WebSocket to close politely, and the timer ends the
        // connection.
        if (closeStarted_ || ended_ || !accepted_) return;
        closeStarted_ = true;
        // Whether the peer answered or the handshake failed, the socket is closed next.
        ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {
            guarded("WebSocket close", [&] { self->hardClose(); });
        });
    }

    // Ends the connection: the socket closes and the handler hears of it once no frame is in its hands.
    void hardClose() {
        // Failed reads, failed writes, the close handshake and the timer may each lead here. The
        // steps down to the cancel can be repeated; ended_ lets the rest run once.
        std::function<void()> drained;
        {
            LockGuard lock(mutex_);
            open_ = false;
            closing_ = true;
            queue_.clear();
            queuedBytes_ = 0;
            underWay_.reset();
            drained = takeDrained();
        }
        if (drained) drained();
        closeNow();
        closeTimer_.cancel();
        if (ended_) return;
        ended_ = true;
        release();
        // With a frame still at the handler, frameDone makes the closed call, so the handler does
        // not hear of the end while its message call is unfinished.
        if (!handling_) announceClosed();
    }

    void announceClosed() {
        // A handler that was never offered the opening, because the handshake failed, hears of no
        // closing either.
        if (announced_ || !accepted_) return;
        announced_ = true;
        if (route_.closed) {
            server_.workers->post([self = shared_from_this()] { self->route_.closed(self->facade_); });
        }
    }

    void release() noexcept {
        // Atomic because the last reference, and with it the destructor, may go on a worker
        // thread. A second release would give back a place the client no longer holds.
        if (released_.exchange(true)) return;
        server_.releaseWebSocket(client_);
    }

    websocket::stream<beast::tcp_stream> ws_;
    HttpServer::Impl& server_;
    const WebSocketRoute& route_;
    const std::string client_;
    asio::steady_timer closeTimer_;
    std::shared_ptr<WebSocketConnection> facade_;
    beast::flat_buffer buffer_;
    WebSocketText current_;  // the frame being written
    websocket::close_reason closeReason_;
    // Strand only.
    bool accepted_ = false;
    bool handling_ = false;
    bool closeStarted_ = false;
    bool ended_ = false;
    bool announced_ = false;
    std::atomic<bool> released_{false};
    // The send guard.
    mutable Mutex mutex_;
    // handed over with no write under way, not yet started
    std::optional<WebSocketText> underWay_ GUARDED_BY(mutex_);
    std::deque<WebSocketText> queue_ GUARDED_BY(mutex_);  // waiting behind the write under way
    std::size_t queuedBytes_ GUARDED_BY(mutex_) = 0;
    std::size_t writingBytes_ GUARDED_BY(mutex_) = 0;  // of the write under way
    // Called once the backlog falls to its mark (awaitBacklog).
    std::function<void()> drained_ GUARDED_BY(mutex_);
    // The backlog in bytes at or below which drained_ is due; it has meaning only while a waiter
    // is kept.
    std::size_t drainedAt_ GUARDED_BY(mutex_) = 0;
    bool writing_ GUARDED_BY(mutex_) = false;
    std::chrono::steady_clock::time_point writeStarted_ GUARDED_BY(mutex_);
    bool overLimit_ GUARDED_BY(mutex_) = false;
    bool open_ GUARDED_BY(mutex_) = false;
    bool closing_ GUARDED_BY(mutex_) = false;
};

}  // namespace

// The caller must have reserved a place under client, since the session gives one back when it
// ends. Tracking comes before the handshake, so the server can also close a connection that is
// still opening.
void openWebSocketSession(beast::tcp_stream stream, HttpServer::Impl& server, const WebSocketRoute& route,
                          std::string client, http::request<http::string_body> upgrade, HttpRequest head) {
    auto session = std::make_shared<WebSocketSession>(std::move(stream), server, route, std::move(client));
    server.track(session);
    session->begin(std::move(upgrade), std::move(head));
}

}  // namespace velmora::httpserver
