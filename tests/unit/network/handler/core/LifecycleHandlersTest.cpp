/*
 * Runs the connection, heartbeat and network-status handlers with a channel registry over loopback
 * connections. An inbound message meets the heartbeat handler, then the gate, then a recorder, so
 * a "passed" entry shows that both let it through. start() replaces the whole node side, while
 * journals, codec and log captures stay with the fixture; tests therefore tell cases apart by
 * message number, by a baseline count or by clearing the log. Outgoing dials are refused on the
 * spot, and their count shows whether the search for peers is running.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>

#include "network/handler/HandlerSupport.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/network/handler/core/ConnectionHandler.h"
#include "velmora/network/handler/core/HeartBeatHandler.h"
#include "velmora/network/handler/core/NetworkStatusHandler.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/server/ConnectionService.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Counts the connection loop's dials and refuses each at once.
class RefusingDialler final : public Dialler {
public:
    bool isShuttingDown() const noexcept override { return false; }
    void dial(const NetworkAddress&, std::function<void(std::shared_ptr<Channel>)>,
              std::function<void(const DialError&)> onFailed) override {
        ++dials;
        // Reports the failure before dial() returns; the success callback is never used.
        onFailed(DialError{"refused", false});
    }
    // Atomic because the test thread polls it while the connection service makes the dials.
    std::atomic<int> dials{0};
};

// The uid has 66 characters for a non-negative n, as only the last digit of n goes into it. For n
// = 12 it ends in "2" and the port is 20012; uids repeat after ten peers, ports do not.
NodeInfo peerInfo(int32_t n) {
    return NodeInfo("03" + std::string(63, 'b') + std::to_string(n % 10), NetworkAddress("127.0.0.1", 20000 + n));
}

// One node side: the real connection handler at position 1, the heartbeat handler and the network-status
// gate, then a recorder of what passes the gate; the registry has its real collaborators and a refusing
// dialler. Members go in reverse: the connections first, then the registry.
struct NodeSide {
    // The single root address gives the node something to search for, but no socket is opened for
    // it, because the dialler refuses first. Listening starts in the body, when the registry and
    // the other collaborators of the handlers are complete.
    NodeSide(LedgerContext& ledger, int32_t peersNumber, IdleSettings idle, Journal& node, CodecFixture& codec)
        : properties(NodeProperties::fromSettings(Settings::load(
              {"--node.peers-number=" + std::to_string(peersNumber), "--node.root-nodes=127.0.0.1:1"}, {}))),
          addresses(*ledger.nodeKeyHolder, properties, *ledger.clock),
          connections([d = dialler] { return d; }, [](const NetworkAddress&) {}),
          holder(properties, addresses, *ledger.nodeKeyHolder, connections, *ledger.chainSpecHolder) {
        loopback.listen(std::make_shared<PipelineFactory>(codec.spec(
            std::make_shared<ConnectionHandler>(holder),
            {loopback.catcher, std::make_shared<HeartBeatHandler>(holder),
             std::make_shared<NetworkStatusHandler>(holder, properties), std::make_shared<Recorder>("passed", node)},
            idle)));
    }
    // Runs before the members are destroyed, so handlers that see their connections end during
    // stop() still find the registry, the address book and the dialler alive.
    ~NodeSide() {
        loopback.stop();
        holder.shutdown();
    }

    // Members are constructed in this order: the dialler has to exist before the connection
    // service, whose factory copies the pointer, and the registry comes after everything it is
    // given.
    NodeProperties properties;
    std::shared_ptr<RefusingDialler> dialler = std::make_shared<RefusingDialler>();
    AddressesHolder addresses;
    ConnectionService connections;
    ChannelsHolder holder;
    Loopback loopback;
};

class LifecycleHandlersTest : public ::testing::Test {
protected:
    // The old side is reset first; otherwise the new one would be built while the old one was
    // still running. In `idle`, the first time is the silence after which a connection is closed,
    // the second the pause after which a heartbeat is due.
    void start(int32_t peersNumber, IdleSettings idle = {milliseconds(0), milliseconds(0)}) {
        side.reset();
        side = std::make_unique<NodeSide>(*ledger, peersNumber, idle, node, codec);
        holder = &side->holder;
        dialler = side->dialler;
    }
    void TearDown() override { side.reset(); }

    // Needs start() first. The new connection is not registered; a test that wants it counted
    // calls addChannel on the accepted end.
    Loopback::Peer peer() {
        auto p = side->loopback.dial(
            std::make_shared<PipelineFactory>(codec.spec(std::make_shared<TestConnectionHandler>(peerJournal),
                                                         {std::make_shared<Recorder>("peer", peerJournal, true)})));
        EXPECT_TRUE(p.out && p.in);
        return p;
    }
    // Heartbeats the test peers have read (a heartbeat has no number).
    std::size_t heartbeatsSeen() const {
        std::size_t n = 0;
        // Sums over all peers dialled so far in the test, so a case compares against a count taken
        // at its start.
        for (const auto& e : peerJournal.entries()) n += e == "peer msg -1";
        return n;
    }
    int passed(int32_t number) {
        int n = 0;
        // Adds one for each matching entry, so a message recorded twice counts as two.
        for (const auto& e : node.entries()) n += e == "passed msg " + std::to_string(number);
        return n;
    }

    std::unique_ptr<ScratchDatabase> scratch = ScratchDatabase::open(Dialect::SQLITE, "lifecycle");
    ConsensusProperties consensus;
    // Uses the database and the consensus properties, so it is declared after them and destroyed
    // before them.
    TestLedger ledger{scratch->db(), consensus, scratch->dir() / "node", std::string(63, '0') + "7"};
    std::shared_ptr<LogLines> connectionLog = LogLines::capture("ConnectionHandler");
    std::shared_ptr<LogLines> heartBeatLog = LogLines::capture("HeartBeatHandler");
    Journal node, peerJournal;
    CodecFixture codec;
    std::unique_ptr<NodeSide> side;
    // Borrowed from the current side: valid until the next start() or TearDown.
    ChannelsHolder* holder = nullptr;
    std::shared_ptr<RefusingDialler> dialler;
};

// The threshold is half the configured number, rounded down. For 5 that is 2, so one registered
// connection keeps the gate shut and two open it; for 3 it is 1, and a single one is enough.
TEST_F(LifecycleHandlersTest, TheGateNeedsHalfThePeersNumberOfRegisteredConnections) {
    const struct {
        int32_t peersNumber;
        int32_t registered;
        bool passes;
    } cases[] = {{3, 0, false}, {3, 1, true}, {2, 0, false}, {2, 1, true}, {5, 1, false}, {5, 2, true}, {4, 2, true}};
    int32_t number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.peersNumber) + " with " + std::to_string(c.registered));
        // A new node side per case makes the registry start from zero.
        start(c.peersNumber);
        // The message comes on an unregistered connection: the count is the node's, not the connection's.
        auto sender = peer();
        for (int32_t i = 0; i < c.registered; ++i) {
            auto other = peer();
            // The local handle ends with the loop body, but the connection is expected to go on
            // counting.
            ASSERT_TRUE(holder->addChannel(other.in, peerInfo(i)));
        }
        ++number;
        sender.out->write(NewClient(numbered(number)));
        sender.out->write(NewClient(numbered(number)));
        // A dropped message leaves no trace to wait for, hence the fixed pause before counting
        // zero. The connection must still be active then: the gate drops messages without closing.
        if (c.passes) {
            EXPECT_TRUE(eventually([&] { return passed(number) == 2; }));
        } else {
            std::this_thread::sleep_for(milliseconds(100));
            EXPECT_EQ(passed(number), 0);
            EXPECT_TRUE(sender.in->isActive());
        }
    }
}

TEST_F(LifecycleHandlersTest, HeartbeatsAreTakenWhateverThePeerCount) {
    start(3);
    auto p = peer();
    p.out->write(HeartBeatMessage());
    p.out->write(NewClient(numbered(1)));  // dropped by the gate: no peer is registered
    // Register only once the node has read both frames and its strand has handled them.
    const auto sent = static_cast<int64_t>(codec.encoder->encodeFrame(HeartBeatMessage()).size() +
                                           codec.encoder->encodeFrame(NewClient(numbered(1))).size());
    ASSERT_TRUE(eventually([&] { return ByteCountingHandler::bytesReadFrom(*p.in) == sent; }));
    // The byte count can reach the total before the last frame has passed the later handlers. A
    // task queued on the same strand runs behind them. Were the peer registered sooner, message 1
    // could find the gate open and be recorded.
    std::promise<void> handled;
    p.in->execute([&handled] { handled.set_value(); });
    handled.get_future().wait();
    ASSERT_TRUE(holder->addChannel(peer().in, peerInfo(1)));
    p.out->write(HeartBeatMessage());
    p.out->write(NewClient(numbered(2)));
    ASSERT_TRUE(eventually([&] { return passed(2) == 1; }));
    // Compares the whole journal, which also shows that message 1 was dropped and not merely
    // delayed.
    EXPECT_EQ(node.entries(), std::vector<std::string>{"passed msg 2"});  // no heartbeat got past position 5
}

TEST_F(LifecycleHandlersTest, IdleConnectionsAreClosedAndOnlyRegisteredOnesGetHeartbeats) {
    const struct {
        const char* name;
        bool registered;
    } cases[] = {{"registered", true}, {"unregistered", false}};
    // Closes after 400 ms of silence, with a heartbeat due after 100 ms without writing. The test
    // peers send nothing, so the silence starts with the connection.
    start(3, IdleSettings{milliseconds(400), milliseconds(100)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heartBeatLog->clear();
        const auto heartbeatsBefore = heartbeatsSeen();
        auto p = peer();
        if (c.registered) {
            ASSERT_TRUE(holder->addChannel(p.in, peerInfo(7)));
        }
        // Taken after the connection was opened and possibly registered, so the measured time can
        // be a little under 400 ms; the bound of 350 allows for that.
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return !p.in->isActive(); }));
        EXPECT_GE(std::chrono::steady_clock::now() - opened, milliseconds(350));
        // About three heartbeat periods fit before the close, at 100, 200 and 300 ms. Requiring
        // two leaves room for a late timer.
        const auto heartbeats = heartbeatsSeen() - heartbeatsBefore;
        if (c.registered) {
            EXPECT_EQ(heartBeatLog->lines(),
                      std::vector<std::string>{"debug Removed idle node - " + p.in->remoteAddress()});
            EXPECT_GE(heartbeats, 2u);  // one per writer-idle period until the close
        } else {
            EXPECT_TRUE(heartBeatLog->lines().empty());
            EXPECT_EQ(heartbeats, 0u);
        }
    }
}

TEST_F(LifecycleHandlersTest, TheByteCounterCoversLengthPrefixes) {
    start(3);
    NewClient sized(NodeInfo("02" + std::string(64, 'a'), NetworkAddress("", 1)));
    // Takes off the 4-byte length prefix, leaving the body size with an empty host name.
    const std::size_t bare = codec.encoder->encodeFrame(sized).size() - 4;
    // Guards the subtraction below: both operands are unsigned, and a larger body would wrap
    // around to a huge host length.
    ASSERT_LE(bare, 100u);
    // Each host character adds one byte, so the padding brings the body to exactly 100 bytes and
    // the frame to 104. Three frames make 312; a counter that left out the prefixes would stop at
    // 300.
    const NewClient hundred(NodeInfo("02" + std::string(64, 'a'), NetworkAddress(std::string(100 - bare, 'h'), 1)));
    ASSERT_EQ(codec.encoder->encodeFrame(hundred).size(), 104u);
    auto p = peer();
    for (int i = 0; i < 3; ++i) p.out->write(hundred);
    EXPECT_TRUE(eventually([&] { return ByteCountingHandler::bytesReadFrom(*p.in) == 312; }));
    // Read again so that a failure shows the count that was reached.
    EXPECT_EQ(ByteCountingHandler::bytesReadFrom(*p.in), 312);
}

TEST_F(LifecycleHandlersTest, ErrorsAtTheHeadAreLoggedAndOnlyMalformedInputCloses) {
    const struct {
        const char* name;
        // For the missing element, the expected text is the standard library's own what() string.
        std::exception_ptr error;
        bool closes;
        std::string line;  // "<peer>" stands for the remote address
    } cases[] = {
        {"decode", std::make_exception_ptr(DecodingException("bad length")), true,
         "warning Closing <peer> after a decode error: bad length"},
        {"invalid argument", std::make_exception_ptr(std::invalid_argument("bad field")), true,
         "warning Closing <peer> after a decode error: bad field"},
        {"missing element", std::make_exception_ptr(std::bad_optional_access()), true,
         "warning Closing <peer> after a decode error: bad optional access"},
        {"socket", std::make_exception_ptr(std::runtime_error("Broken pipe")), false,
         "error Connection error <peer> with cause: Broken pipe"},
    };
    start(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectionLog->clear();
        auto p = peer();
        // Raised from the head of the pipeline and on the connection's strand, where its other
        // events run too.
        p.in->execute([&] { p.in->pipeline().fireErrorCaught(c.error); });
        std::string line = c.line;
        // Each line of this table has the placeholder, so the result of find() needs no check.
        line.replace(line.find("<peer>"), 6, p.in->remoteAddress());
        if (c.closes) {
            ASSERT_TRUE(eventually([&] { return !p.in->isActive(); }));
        } else {
            ASSERT_TRUE(eventually([&] { return !connectionLog->lines().empty(); }));
            EXPECT_TRUE(p.in->isActive());
        }
        // The earlier case's connection may still report its close: look for the line among them.
        const auto hasLine = [&] {
            const auto lines = connectionLog->lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(eventually(hasLine)) << line;
    }
}

TEST_F(LifecycleHandlersTest, AResetLogsOneErrorThenTheDisconnectAndRestartsTheSearch) {
    start(3);
    // A plain socket, because the test has to decide how the connection ends.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(side->loopback.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto in = side->loopback.catcher->waitFor(0);
    ASSERT_TRUE(in);
    // Read while the connection is still up; both expected log lines need it.
    const std::string remote = in->remoteAddress();
    // Nothing has been dialled up to here, so a later dial can be put down to the disconnect.
    EXPECT_EQ(dialler->dials.load(), 0);
    // Lingering switched on with a time of zero makes close() abort the connection, so the node
    // meets a read error and not an orderly end of stream.
    linger reset{1, 0};  // closing now sends a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);

    ASSERT_TRUE(eventually([&] { return connectionLog->lines().size() >= 2; }));
    const auto lines = connectionLog->lines();
    // The wait ends at two or more lines; exactly two are allowed, one for the error and one for
    // the disconnect.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("error Connection error " + remote + " with cause: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "debug " + remote + " disconnected, operating peers count: 0");
    EXPECT_TRUE(eventually([&] { return dialler->dials.load() > 0; }));
}

}  // namespace
}  // namespace velmora
