/*
 * Tests dialling a peer and listening for peers, first apart and then against each other.
 * ConnectionService turns a dial that completes on another thread into a yes or no within a
 * limited wait, and reports unreachable addresses through a callback so that they can be dropped.
 * ScriptedDialler gives those tests a chosen outcome and delay without a network. The NodeServer
 * tests then use real sockets on the loopback address, with the server binding and announcing
 * itself before anyone dials it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "network/transport/TransportSupport.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/event/EventBus.h"
#include "velmora/model/network/NetworkAddress.h"
#include "velmora/network/server/ConnectionService.h"
#include "velmora/network/server/NodeServer.h"
#include "velmora/network/server/ServerReadyEvent.h"
#include "velmora/property/NodeProperties.h"

namespace velmora {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Completes each dial as told, after an optional delay, on a thread of its own.
class ScriptedDialler final : public Dialler {
public:
    // FAIL and CANCEL both end in onFailed and differ only in the flag inside DialError, which
    // decides whether the address is dropped.
    enum class Outcome { CONNECT, FAIL, CANCEL };
    ScriptedDialler(Outcome outcome, milliseconds delay = milliseconds(0), bool stopping = false)
        : outcome_(outcome), delay_(delay), stopping_(stopping) {}
    // Joins the dial threads while the object is still whole, since they read its outcome and
    // delay.
    ~ScriptedDialler() override { threads_.clear(); }

    bool isShuttingDown() const noexcept override { return stopping_; }
    // Returns at once and reports later from the new thread. The callbacks are captured by copy
    // because the caller's objects may be gone by then. Whatever they refer to must live until
    // join().
    void dial(const NetworkAddress&, std::function<void(std::shared_ptr<Channel>)> onConnected,
              std::function<void(const DialError&)> onFailed) override {
        ++dials;
        threads_.emplace_back([this, onConnected, onFailed] {
            std::this_thread::sleep_for(delay_);
            if (outcome_ == Outcome::CONNECT)
                onConnected(nullptr);
            else
                onFailed(DialError{"refused", outcome_ == Outcome::CANCEL});
        });
    }
    // Destroying a jthread joins it, so after this call each callback has returned and the tests
    // can read final values.
    void join() { threads_.clear(); }

    std::atomic<int> dials{0};

private:
    Outcome outcome_;
    milliseconds delay_;
    bool stopping_;
    std::vector<std::jthread> threads_;
};

// An address is dropped only when the dial itself failed. A dial cancelled by a stop says nothing
// about the peer, so its address is kept. When the loops are already stopping, connect() answers
// false without dialling at all, hence 0 dials.
TEST(ConnectionServiceTest, ReportsTheOutcomeWithinTheWaitAndDropsOnlyUnreachableAddresses) {
    using O = ScriptedDialler::Outcome;
    struct Case {
        const char* name;
        O outcome;
        bool stopping;
        bool connected;
        int dials;
        bool callback;
        bool dropped;
    };
    for (const Case& c : {Case{"connects", O::CONNECT, false, true, 1, true, false},
                          Case{"refused", O::FAIL, false, false, 1, false, true},
                          Case{"cancelled by a stop", O::CANCEL, false, false, 1, false, false},
                          Case{"loops stopping", O::CONNECT, true, false, 0, false, false}}) {
        SCOPED_TRACE(c.name);
        auto dialler = std::make_shared<ScriptedDialler>(c.outcome, milliseconds(0), c.stopping);
        std::atomic<int> dropped{0};
        ConnectionService service([dialler] { return dialler; }, [&](const NetworkAddress&) { ++dropped; });
        std::atomic<bool> called{false};
        EXPECT_EQ(service.connect(NetworkAddress("127.0.0.1", 9199), [&](std::shared_ptr<Channel>) { called = true; }),
                  c.connected);
        dialler->join();
        EXPECT_EQ(dialler->dials.load(), c.dials);
        EXPECT_EQ(called.load(), c.callback);
        EXPECT_EQ(dropped.load() > 0, c.dropped);
    }
    // With no dialler to be had, connect() must answer false; neither a drop handler nor a
    // connection callback is supplied.
    ConnectionService unresolved([] { return std::shared_ptr<Dialler>(); }, nullptr);
    EXPECT_FALSE(unresolved.connect(NetworkAddress("127.0.0.1", 9199)));
}

TEST(ConnectionServiceTest, AnUnreachableAddressIsDroppedBeforeTheCallerIsAnswered) {
    // The removal gives the caller a moment: a caller answered before the removal would be back by then.
    auto dialler = std::make_shared<ScriptedDialler>(ScriptedDialler::Outcome::FAIL);
    std::mutex mutex;
    std::condition_variable answered;
    bool returned = false;
    bool droppedAfterTheAnswer = false;
    ConnectionService service([dialler] { return dialler; },
                              [&](const NetworkAddress&) {
                                  std::unique_lock lock(mutex);
                                  // With a predicate, wait_for returns the predicate's value when
                                  // it stops waiting. In the right order connect() is still
                                  // blocked, returned stays false and the wait runs out after 200
                                  // ms with false. Were the caller answered first, it would set
                                  // returned and the result would be true. The service's default
                                  // wait therefore has to be longer than 200 ms.
                                  droppedAfterTheAnswer =
                                      answered.wait_for(lock, milliseconds(200), [&] { return returned; });
                              });
    const bool connected = service.connect(NetworkAddress("127.0.0.1", 9199));
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    answered.notify_all();
    // droppedAfterTheAnswer is written on the dial thread, so it may be read only after this join.
    dialler->join();
    EXPECT_FALSE(connected);
    EXPECT_FALSE(droppedAfterTheAnswer);
}

// The dial takes 300 ms and the service waits 100 ms, so connect() gives up first and answers
// false. The connection made later must still reach the callback, or it would be open with nobody
// told about it.
TEST(ConnectionServiceTest, ALateConnectionStillRunsTheCallback) {
    auto dialler = std::make_shared<ScriptedDialler>(ScriptedDialler::Outcome::CONNECT, milliseconds(300));
    ConnectionService service([dialler] { return dialler; }, nullptr, milliseconds(100));
    std::promise<void> called;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        service.connect(NetworkAddress("127.0.0.1", 9199), [&](std::shared_ptr<Channel>) { called.set_value(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(290));
    EXPECT_EQ(called.get_future().wait_for(kWait), std::future_status::ready);
    // The promise is destroyed before the dialler, so the thread that fulfils it must have
    // finished by now.
    dialler->join();
}

class NodeServerTest : public ::testing::Test {
protected:
    NodeServerTest() {
        // Port 0 lets the system pick a free port, so tests do not collide; boundPort() tells
        // which one it was.
        properties_.setPort(0);
        properties_.setBacklog(512);
        properties_.setKeepAlive(true);
        events_.subscribe<ServerReadyEvent>([this](const ServerReadyEvent& e) { ready_.push_back(e.source); });
    }

    std::shared_ptr<const PipelineFactory> pipelines() {
        return std::make_shared<PipelineFactory>(codec_.spec(std::make_shared<TestConnectionHandler>(journal_), {}));
    }

    Journal journal_;
    CodecFixture codec_;
    NodeProperties properties_;
    VelmoraLock chainLock_;
    EventBus events_{chainLock_};
    std::vector<const NodeServer*> ready_;
    // Declared last and so destroyed first, ahead of the journal and the codec that its
    // connections use.
    P2pRuntime runtime_{2};
};

// Creating a server binds nothing; the port exists once onServerReady() has run. The event is
// expected exactly once, and it must have been delivered by the time that call returns.
TEST_F(NodeServerTest, BindsThenAnnouncesAndTheDiallerReachesIt) {
    NodeServer server(runtime_, pipelines(), properties_, events_, "127.0.0.1");
    EXPECT_FALSE(server.boundPort());
    server.onServerReady();
    ASSERT_TRUE(server.boundPort());
    EXPECT_EQ(ready_, std::vector<const NodeServer*>{&server});

    std::atomic<int> dropped{0};
    auto dialler = std::make_shared<P2pDialler>(runtime_, pipelines(), true);
    ConnectionService service([dialler] { return dialler; }, [&](const NetworkAddress&) { ++dropped; });
    std::promise<std::string> remote;
    EXPECT_TRUE(service.connect(NetworkAddress("127.0.0.1", *server.boundPort()),
                                [&](std::shared_ptr<Channel> c) { remote.set_value(c->remoteHost()); }));
    EXPECT_EQ(remote.get_future().get(), "127.0.0.1");

    // The listener closes on its own strand: dial until a dial fails, which happens once it has closed.
    server.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool refused = false;
    // Dials may still succeed until the listener has closed, and the deadline keeps the loop from
    // running forever. The loop ends at the first refusal, which is why exactly one address is
    // dropped.
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        refused = !service.connect(NetworkAddress("127.0.0.1", *server.boundPort()));
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(dropped.load(), 1);
    runtime_.shutdown();
    // After the runtime has shut down, the failure is the node's own doing and not the peer's, so
    // the drop count must stay at 1.
    EXPECT_FALSE(service.connect(NetworkAddress("127.0.0.1", *server.boundPort())));
    EXPECT_EQ(dropped.load(), 1);
}

TEST_F(NodeServerTest, APortInUseFailsTheStartWithoutAnnouncing) {
    NodeServer first(runtime_, pipelines(), properties_, events_, "127.0.0.1");
    first.onServerReady();
    // With port 0 the second server would get a free port of its own. Giving it the port of the
    // first, which is still listening, forces the clash.
    properties_.setPort(*first.boundPort());
    NodeServer second(runtime_, pipelines(), properties_, events_, "127.0.0.1");
    EXPECT_THROW(second.onServerReady(), std::system_error);
    EXPECT_FALSE(second.boundPort());
    // The one announcement is that of the first server; a failed bind must not be announced.
    EXPECT_EQ(ready_.size(), 1u);
}

}  // namespace
}  // namespace velmora
