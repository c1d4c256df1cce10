/*
 * Opens WebSocket connections to a live HttpServer and checks both directions: incoming frames are
 * handled one at a time, and outgoing texts are refused once the reader falls too far behind or a
 * write takes too long. The route's callbacks share the fixture's state with the test thread, so
 * the vectors are guarded by mutex_ and the counters are atomic. A frame stays in progress until
 * its done callback is called from a timer, well after the message handler has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http/WsClient.h"
#include "velmora/api/server/HttpServer.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// A WebSocket route that keeps its connections and records the frames it is given; each frame is finished
// `frameMillis` later from a server timer, as a waiting call would be.
class WebSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpServer::Options options;
        options.host = "127.0.0.1";
        server_ = std::make_unique<HttpServer>(options);
        HttpServer::WebSocketRoute route;
        route.path = "/ws";
        route.opened = [this](const HttpServer::WebSocketRoute::Connection& c) {
            std::lock_guard lock(mutex_);
            connections_.push_back(c);
        };
        // Returns at once, so connection, text and callback are copied into the timer's lambda to
        // live until it fires.
        route.message = [this](const HttpServer::WebSocketRoute::Connection& c, std::string text,
                               std::function<void(bool)> done) {
            const int now = ++active_;
            int seen = maxActive_.load();
            // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop
            // ends once this value is stored or another thread has stored one at least as high.
            while (now > seen && !maxActive_.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard lock(mutex_);
                frames_.push_back(text);
            }
            server_->after(frameMillis, [this, c, text, done] {
                // The count drops before done() because done() may let the next frame start; in
                // the other order that frame could be counted as a second active one. Sending
                // before done() keeps the echoes in frame order.
                --active_;
                c->send("echo " + text);
                done(false);
            });
        };
        route.closed = [this](const HttpServer::WebSocketRoute::Connection&) { ++closed_; };
        server_->addWebSocket(std::move(route));
        server_->start();
    }
    void TearDown() override { server_->stop(); }

    // The client can finish its handshake before the opened callback has run, so this polls for
    // about 10 seconds (1000 times 10 ms). On timeout it records a failure and returns null, which
    // callers must check.
    HttpServer::WebSocketRoute::Connection awaitConnection() {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (!connections_.empty()) return connections_.back();
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no connection opened";
        return nullptr;
    }

    int64_t frameMillis = 20;
    std::unique_ptr<HttpServer> server_;
    std::mutex mutex_;
    std::vector<HttpServer::WebSocketRoute::Connection> connections_;
    std::vector<std::string> frames_;
    std::atomic<int> active_{0};
    std::atomic<int> maxActive_{0};
    std::atomic<int> closed_{0};
};

TEST_F(WebSocketServerTest, FramesOfAConnectionAreHandledOneAtATimeInOrder) {
    WsClient client(server_->port(), {}, 0, "/ws");
    for (int i = 0; i < 6; ++i) client.send(std::to_string(i));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(client.read(), "echo " + std::to_string(i));
    // The six frames are sent without waiting, while each takes at least 20 ms to finish, so
    // overlapping handling would push this above 1.
    EXPECT_EQ(maxActive_.load(), 1);
    EXPECT_EQ(WsClient::upgradeStatus(server_->port(), {}, "/elsewhere"), 404);

    client.drop();
    for (int i = 0; i < 1000 && closed_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closed_.load(), 1);
}

TEST_F(WebSocketServerTest, AReaderThatFallsBehindIsRefusedThenClosedWith4500AfterWhatWasWritten) {
    WsClient slow(server_->port(), {}, 4096, "/ws");
    const auto connection = awaitConnection();
    ASSERT_TRUE(connection);
    // 32 of these 65536-byte chunks make up the 2097152 that the refusal names, on top of whatever
    // the kernel buffers absorb.
    const std::string chunk(64 * 1024, 'x');
    int handed = 0;
    bool refused = false;
    // Bounded: the guard must refuse long before 64 MiB wait.
    for (; handed < 1024 && !refused; ++handed) {
        try {
            connection->send(std::to_string(handed) + ":" + chunk);
        } catch (const WebSocketSendException& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find("2097152"), std::string::npos) << e.what();
        }
    }
    ASSERT_TRUE(refused);
    EXPECT_NO_THROW(connection->send("dropped")) << "after the refusal texts are dropped without failing";
    connection->close(4500);
    EXPECT_FALSE(connection->isOpen());

    // The client reads again: what was under way and before it arrives in order, then the close.
    int next = 0;
    // The number before the colon shows the order of arrival. "dropped" has no colon, so it would
    // be compared whole and fail here if it were delivered. The loop ends when read() yields no
    // text.
    while (auto text = slow.read(20s)) {
        ASSERT_EQ(text->substr(0, text->find(':')), std::to_string(next)) << "in hand-over order";
        ++next;
    }
    EXPECT_GT(next, 0);
    // `handed` also counts the refused text, because the loop's increment still runs after the
    // exception is caught.
    EXPECT_LT(next, handed);
    EXPECT_EQ(slow.closeCode(), 4500);
}

TEST_F(WebSocketServerTest, AWriteUnderWayForMoreThanTheTimeLimitRefusesTheNextText) {
    WsClient slow(server_->port(), {}, 4096, "/ws");
    const auto connection = awaitConnection();
    ASSERT_TRUE(connection);
    // Far more than the kernel buffers take while nobody reads: the write stays under way.
    connection->send(std::string(16u << 20, 'x'));
    // The wait follows the constant with 300 ms to spare, but the "5000 ms" expected below is
    // fixed text, so a changed limit needs both adjusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(WebSocketConnection::SEND_TIMEOUT_MS + 300));
    try {
        connection->send("late");
        ADD_FAILURE() << "the hand-over was taken";
    } catch (const WebSocketSendException& e) {
        EXPECT_NE(std::string(e.what()).find("5000 ms"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace velmora::test
