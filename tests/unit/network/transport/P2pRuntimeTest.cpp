/*
 * Runs the transport over real loopback sockets and checks it from both ends: framing, idle
 * events, closing, a peer that does not read, throwing handlers, thread use and failed dials. The
 * fixture holds one runtime that both listens and dials; handlers write what they see into
 * journals, and the tests wait for a number of entries before comparing them. Accepted channels
 * come from the catcher by index, dialled ones from dial(). Two tests make a second runtime, so
 * that its shutdown or its thread count can be watched apart from the dialling side.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "network/transport/TransportSupport.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/network/transport/P2pRuntime.h"

namespace velmora {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Throws on every message numbered 13.
class Unlucky final : public MessageHandler<NewClient> {
protected:
    void handle(HandlerContext& ctx, std::unique_ptr<NewClient> message) override {
        // The throw happens before the message is passed on, so the recorder behind this handler
        // does not log 13 as a message.
        if (numberOf(*message) == 13) throw std::runtime_error("unlucky");
        ctx.fireMessageRead(std::move(message));
    }
};

// Which threads ran each connection's messages.
class ThreadsPerConnection final : public ChannelHandler {
public:
    explicit ThreadsPerConnection(Journal& journal) : journal_(journal) {}

    // Ends the pipeline here, as nothing is forwarded. The thread is noted before the journal
    // entry is made, so a test that has waited for the journal finds the matching thread in
    // seen().
    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override {
        {
            // One handler object serves every connection, and these may be on different workers.
            std::lock_guard lock(mutex_);
            seen_[ctx.channel().id()].insert(std::this_thread::get_id());
        }
        journal_.add("msg " + std::to_string(numberOf(*message)));
    }
    // Returns a copy, so the caller can go through it while messages still arrive.
    std::map<Channel::Id, std::set<std::thread::id>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::map<Channel::Id, std::set<std::thread::id>> seen_;
};

class P2pRuntimeTest : public ::testing::Test {
protected:
    // The catcher gives up its channels first, since their pipelines hold the catcher in turn;
    // then the dialled ends are closed and the runtime stops while the journals are still alive.
    void TearDown() override {
        catcher_->clear();
        for (auto& c : clients_) c->close();
        clients_.clear();
        runtime_.shutdown();
    }

    // Order matters in the handler list: the catcher notes the channel, Unlucky may throw, and the
    // recorder comes after it to see what got through or went wrong. All pipelines from these
    // factories share the one catcher.
    std::shared_ptr<const PipelineFactory> factory(const std::string& side, Journal& journal,
                                                   IdleSettings idle = {milliseconds(0), milliseconds(0)}) {
        return std::make_shared<PipelineFactory>(codec_.spec(
            std::make_shared<TestConnectionHandler>(journal),
            {catcher_, std::make_shared<Unlucky>(), std::make_shared<Recorder>(side, journal, true, side == "server")},
            idle));
    }

    // Asks for port 0 and returns the port the system picked. Only the latest listener is kept in
    // listener_.
    int32_t listen(std::shared_ptr<const PipelineFactory> pipelines, const std::string& host = "127.0.0.1") {
        listener_ = runtime_.listen(ListenOptions{host, 0, 16, true}, std::move(pipelines));
        return listener_->port();
    }

    std::shared_ptr<Channel> dial(int32_t port, Journal& journal, const std::string& host = "127.0.0.1") {
        // Shared by both callbacks, so the promise stays alive for whichever is called, even when
        // the wait below has already given up.
        auto connected = std::make_shared<std::promise<std::shared_ptr<Channel>>>();
        auto future = connected->get_future();
        auto pipelines = std::make_shared<PipelineFactory>(codec_.spec(
            std::make_shared<TestConnectionHandler>(journal), {std::make_shared<Recorder>("client", journal, true)}));
        runtime_.dial(
            host, port, DialOptions{}, pipelines,
            [connected](std::shared_ptr<Channel> c) { connected->set_value(std::move(c)); },
            [connected](const DialError& e) {
                connected->set_exception(std::make_exception_ptr(std::runtime_error(e.message)));
            });
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        // A failed dial is rethrown here as a runtime_error with the dial's message, which fails
        // the calling test.
        auto channel = future.get();
        clients_.push_back(channel);
        return channel;
    }

    static std::vector<std::string> only(const std::vector<std::string>& entries, const std::string& prefix) {
        std::vector<std::string> out;
        // rfind with position 0 can match at the very start alone, so this is a prefix test and
        // not a search.
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
                     [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        return out;
    }

    // Before the runtime: the handlers write to them until it has stopped.
    Journal server_, client_, second_;
    CodecFixture codec_;
    std::shared_ptr<ChannelCatcher> catcher_ = std::make_shared<ChannelCatcher>();
    // The argument caps the worker threads; the acceptor thread comes on top, as the thread-count
    // test shows.
    P2pRuntime runtime_{2};
    std::shared_ptr<P2pListener> listener_;
    std::vector<std::shared_ptr<Channel>> clients_;
};

TEST_F(P2pRuntimeTest, FramedMessagesCrossBothWaysInOrder) {
    const int32_t port = listen(factory("server", server_), "");  // every interface: a v4-mapped peer
    auto out = dial(port, client_);
    auto in = catcher_->waitFor(0);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->remoteHost(), "127.0.0.1");
    EXPECT_EQ(out->remoteHost(), "127.0.0.1");
    EXPECT_EQ(out->remotePort(), port);

    std::vector<std::string> expected;
    for (int32_t n = 100; n < 300; ++n) {
        // Both directions are filled at once, so order is tested while each side reads and writes.
        out->write(numbered(n));
        in->write(numbered(n));
        expected.push_back(std::to_string(n));
    }
    ASSERT_TRUE(server_.waitFor(200));
    ASSERT_TRUE(client_.waitFor(200));
    // Drops the side's prefix so that both journals can be held against the same list of numbers,
    // "100" to "299".
    const auto strip = [](std::vector<std::string> v, const std::string& prefix) {
        for (auto& e : v) e = e.substr(prefix.size());
        return v;
    };
    EXPECT_EQ(strip(only(server_.entries(), "server msg "), "server msg "), expected);
    EXPECT_EQ(strip(only(client_.entries(), "client msg "), "client msg "), expected);
    // A lower bound and not an exact size: the 200 messages must account for more than 4400 bytes.
    EXPECT_GT(ByteCountingHandler::bytesReadFrom(*in), 200 * 22);
}

TEST_F(P2pRuntimeTest, AnOversizedLengthIsADecodingErrorOnTheErrorPathAndCloses) {
    const int32_t port = listen(factory("server", server_));
    auto out = dial(port, client_);
    std::promise<void> closed;
    out->addCloseListener([&] { closed.set_value(); });
    // These four bytes are read as a frame length of 2147483647; with the 4 bytes of the length
    // field itself that makes the 2147483651 in the error. No body follows, so the refusal must
    // come from the length alone.
    out->writeFrame(std::make_shared<const Bytes>(Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    ASSERT_TRUE(server_.waitFor(2));
    const auto entries = server_.entries();
    EXPECT_EQ(only(entries, "server error"),
              std::vector<std::string>{"server error Frame of 2147483651 bytes exceeds the limit of 33554432 bytes"});
    EXPECT_TRUE(only(entries, "connection error").empty());
}

TEST_F(P2pRuntimeTest, IdleEventsFollowTheConfiguredTimes) {
    const auto start = std::chrono::steady_clock::now();
    // Reader time 600 ms, writer time 250 ms: with no traffic the writer events fall due at about
    // 250 and 500 ms and the reader event at 600, which gives the order checked below.
    const int32_t port = listen(factory("server", server_, IdleSettings{milliseconds(600), milliseconds(250)}));
    auto out = dial(port, client_);
    ASSERT_TRUE(catcher_->waitFor(0));
    ASSERT_TRUE(server_.waitFor(3));  // writer idle twice, then reader idle
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto entries = server_.entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 3),
              (std::vector<std::string>{"server writer-idle", "server writer-idle", "server reader-idle"}));
    // The clock was started before the connection was made, so the reader event cannot have come
    // sooner than its 600 ms.
    EXPECT_GE(elapsed, milliseconds(600));

    // A read puts the reader-idle event off again.
    out->write(HeartBeatMessage());
    const auto readers = only(server_.entries(), "server reader-idle").size();
    // Half the reader time, so no new reader-idle event is due after the read. Writer-idle entries
    // may still be added, which is why only the reader ones are counted.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(only(server_.entries(), "server reader-idle").size(), readers);
}

TEST_F(P2pRuntimeTest, WriteAndCloseDeliversEverythingBeforeClosing) {
    const int32_t port = listen(factory("server", server_));
    auto out = dial(port, client_);
    auto in = catcher_->waitFor(0);
    ASSERT_TRUE(in);
    std::promise<void> closed;
    out->addCloseListener([&] { closed.set_value(); });
    // A host name of 200,000 characters makes this frame far larger than the others. Its port is
    // 7, and that is the number the recorder shows for it.
    const auto big = NewClient(NodeInfo("02" + std::string(64, 'a'), NetworkAddress(std::string(200000, 'h'), 7)));
    for (int32_t n = 1; n <= 20; ++n) in->write(numbered(n));
    in->write(big);
    // Called straight after the other writes, so much may still be queued; the close has to wait
    // for all of it and for this last message.
    in->writeAndClose(numbered(21));
    ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    const auto messages = only(client_.entries(), "client msg ");
    ASSERT_EQ(messages.size(), 22u);
    // Twenty small messages fill indexes 0 to 19, the big one is at 20 and the final one at 21, 22
    // in all.
    EXPECT_EQ(messages[20], "client msg 7");
    EXPECT_EQ(messages.back(), "client msg 21");
    // Being last in the journal shows that no message was delivered after the close was reported.
    EXPECT_EQ(client_.entries().back(), "client inactive");
}

// A peer that never reads what it asks for (say, a challenge per greeting) must not make the node hold every answer.
TEST_F(P2pRuntimeTest, APeerThatDoesNotReadIsClosedOnceTheWaitingFramesPassTheBound) {
    const int32_t port = listen(factory("server", server_));
    // A plain socket rather than a dialled channel, because a channel's runtime would read
    // whatever arrives and the node's queue would drain.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    auto in = catcher_->waitFor(0);
    ASSERT_TRUE(in);
    std::promise<void> closed;
    in->addCloseListener([&] { closed.set_value(); });
    // Twice the bound, in frames of 1 MiB: far more than the socket buffers of both ends can take.
    const auto frame = std::make_shared<const Bytes>(Bytes(std::size_t{1} << 20, 0));
    // The loop does not stop when the channel closes, so writing to a channel that has just been
    // closed must do no harm either.
    for (std::size_t sent = 0; sent < Channel::kMaxQueuedWriteBytes * 2; sent += frame->size()) {
        in->writeFrame(frame);
    }
    // The raw socket is closed only after this wait, so the close seen here comes from the node's
    // side and not from the peer hanging up.
    EXPECT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    ::close(fd);
}

TEST_F(P2pRuntimeTest, AThrowingHandlerDoesNotEndTheLoopOrTheConnection) {
    const int32_t port = listen(factory("server", server_));
    auto out = dial(port, client_);
    // 12 gets through, 13 throws and 14 follows at once; what becomes of 14 is left open.
    for (int32_t n = 12; n <= 14; ++n) out->write(numbered(n));
    ASSERT_TRUE(server_.waitFor(3));
    const auto entries = server_.entries();
    EXPECT_EQ(entries[0], "server msg 12");
    EXPECT_EQ(entries[1], "server error unlucky");
    // The test's error policy closed that connection; the loop serves the next one.
    auto again = dial(port, second_);
    again->write(numbered(99));
    // The journal is shared by both connections, so the count goes on from the first one's
    // entries.
    ASSERT_TRUE(server_.waitFor(4));
    EXPECT_EQ(only(server_.entries(), "server msg 99").size(), 1u) << ::testing::PrintToString(server_.entries());
}

TEST_F(P2pRuntimeTest, GracefulShutdownClosesEveryConnection) {
    // The closing side gets a runtime of its own; the dialled ends live in runtime_, which stays
    // up to notice the closes.
    P2pRuntime other(2);
    auto listener = other.listen(ListenOptions{"127.0.0.1", 0, 16, true}, factory("server", server_));
    std::vector<std::future<void>> closes;
    std::vector<std::shared_ptr<std::promise<void>>> promises;
    for (int i = 0; i < 3; ++i) {
        auto c = dial(listener->port(), client_);
        auto p = std::make_shared<std::promise<void>>();
        closes.push_back(p->get_future());
        c->addCloseListener([p] { p->set_value(); });
        promises.push_back(p);
    }
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(catcher_->waitFor(i));
    // Lets go of the accepted channels before shutdown, so the test's own references do not keep
    // them.
    catcher_->clear();
    EXPECT_EQ(other.openChannels(), 3u);
    other.shutdown();
    // Checked without waiting: shutdown() must return only when the channels are gone and their
    // handlers have been told.
    EXPECT_EQ(other.openChannels(), 0u);
    EXPECT_EQ(only(server_.entries(), "server inactive").size(), 3u);
    // The dialled ends learn of it over the network, in their own time, so here a wait is needed.
    for (auto& f : closes) EXPECT_EQ(f.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(other.isShuttingDown());
    std::promise<DialError> refused;
    // No connected callback is given, as a runtime that is shutting down must answer with the
    // failure one, marked as cancelled.
    other.dial("127.0.0.1", listener->port(), DialOptions{}, factory("x", client_), nullptr,
               [&](const DialError& e) { refused.set_value(e); });
    EXPECT_TRUE(refused.get_future().get().cancelled);
}

// No thread runs before there is work: the acceptor starts with the first listener, and a worker with a
// connection that finds none free. Connections that come and go one at a time keep to one worker; many at once
// start workers up to the cap and share them beyond it, all served, each on its one thread for its whole life.
TEST_F(P2pRuntimeTest, WorkerThreadsStartAsConnectionsArriveUpToTheCap) {
    P2pRuntime budget(3);
    EXPECT_EQ(budget.threads(), 0u);
    auto threads = std::make_shared<ThreadsPerConnection>(server_);
    auto listener = budget.listen(
        ListenOptions{"127.0.0.1", 0, 64, true},
        std::make_shared<PipelineFactory>(codec_.spec(std::make_shared<TestConnectionHandler>(server_), {threads})));
    EXPECT_EQ(budget.threads(), 1u);
    // Polls for up to 500 * 10 ms = 5 s, then reports whether the channels are really gone.
    const auto allClosed = [&] {
        for (int i = 0; i < 500 && budget.openChannels() > 0; ++i) std::this_thread::sleep_for(milliseconds(10));
        return budget.openChannels() == 0;
    };

    std::size_t messages = 0;
    for (int32_t i = 0; i < 4; ++i) {
        // Dialled from runtime_, so the thread count of `budget` reflects accepted connections
        // alone.
        auto out = dial(listener->port(), client_);
        out->write(numbered(i));
        ASSERT_TRUE(server_.waitFor(++messages));
        out->close();
        // Each connection must be gone before the next arrives; otherwise the worker would not be
        // free and a second one would start.
        ASSERT_TRUE(allClosed());
    }
    EXPECT_EQ(budget.threads(), 2u);

    constexpr int32_t kConnections = 10;
    constexpr int32_t kEach = 5;
    std::vector<std::shared_ptr<Channel>> many;
    for (int32_t c = 0; c < kConnections; ++c) many.push_back(dial(listener->port(), client_));
    for (int32_t n = 0; n < kEach; ++n) {
        for (auto& out : many) out->write(numbered(100 + n));
    }
    // 4 messages so far plus 10 * 5 = 50 more, so the journal must reach 54.
    messages += kConnections * kEach;
    ASSERT_TRUE(server_.waitFor(messages)) << server_.entries().size();
    // The acceptor and the three workers the cap allows, though ten connections are open.
    EXPECT_EQ(budget.threads(), 4u);
    const auto seen = threads->seen();
    // The four earlier connections are in the record as well, each under its own id, which makes
    // 14.
    EXPECT_EQ(seen.size(), 4u + kConnections);
    std::set<std::thread::id> workers;
    for (const auto& [id, on] : seen) {
        EXPECT_EQ(on.size(), 1u) << "connection " << id;
        workers.insert(on.begin(), on.end());
    }
    EXPECT_EQ(workers.size(), 3u);
    for (auto& out : many) out->close();
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(budget.threads(), 4u);  // threads end only at shutdown

    // A name is looked up (on the dialling runtime's first worker) and connects like an address.
    auto named = dial(listener->port(), client_, "localhost");
    ASSERT_TRUE(named);
    named->write(numbered(7));
    EXPECT_TRUE(server_.waitFor(++messages));
}

TEST_F(P2pRuntimeTest, DialsFailOnRefusalAndOnTheConnectTimeOut) {
    int32_t closedPort = 0;
    {
        auto probe = runtime_.listen(ListenOptions{"127.0.0.1", 0, 16, true}, factory("server", server_));
        // Listening and closing again yields a port number that was free a moment ago, so a dial
        // to it should be refused.
        closedPort = probe->port();
        probe->close();
    }
    // Leaves the close time to take effect before the port is dialled.
    std::this_thread::sleep_for(milliseconds(50));
    std::promise<DialError> refused;
    runtime_.dial(
        "127.0.0.1", closedPort, DialOptions{}, factory("client", client_),
        [](std::shared_ptr<Channel>) { ADD_FAILURE() << "connected to a closed port"; },
        [&](const DialError& e) { refused.set_value(e); });
    auto refusedFuture = refused.get_future();
    ASSERT_EQ(refusedFuture.wait_for(kWait), std::future_status::ready);
    const DialError error = refusedFuture.get();
    // Tells a real refusal apart from a dial given up because of shutdown.
    EXPECT_FALSE(error.cancelled);
    EXPECT_FALSE(error.message.empty());

    // A listener that never accepts, its queue full: further handshakes go unanswered.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 leaves next to no room, so a few connections that nobody accepts fill the
    // queue.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int32_t stuckPort = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, since a plain connect would hang the test as soon as the queue is full.
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(milliseconds(100));
    std::promise<DialError> timedOut;
    const auto start = std::chrono::steady_clock::now();
    runtime_.dial(
        "127.0.0.1", stuckPort, DialOptions{true, milliseconds(400)}, factory("client", client_),
        [&](std::shared_ptr<Channel> c) {
            c->close();
            timedOut.set_value(DialError{"connected", false});
        },
        [&](const DialError& e) { timedOut.set_value(e); });
    auto timedOutFuture = timedOut.get_future();
    const bool ready = timedOutFuture.wait_for(kWait) == std::future_status::ready;
    // The sockets are closed before the assertion, because ASSERT_TRUE returns from the test when
    // it fails and would leave them open.
    for (int f : fillers) ::close(f);
    ::close(fd);
    ASSERT_TRUE(ready);
    // The message carries the 400 ms set in the dial options, so it shows that the configured time
    // was used and not a system default.
    EXPECT_EQ(timedOutFuture.get().message, "Connection timed out after 400 ms");
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(400));
}

}  // namespace
}  // namespace velmora
