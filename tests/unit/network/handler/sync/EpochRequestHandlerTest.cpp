/*
 * Tests how the node answers requests for pages of an epoch's blocks: how many it accepts from a
 * connection, which heights a page has and what its blocks carry. A request goes in as an encoded
 * frame, the handler checks its limits at once and leaves the reading of the ledger to the
 * executor, and the answer ends up among the channel's frames, where the tests decode it. Answers
 * may therefore be read only after the executor has drained, which send and request take care of
 * and deliver does not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "network/handler/HandlerSupport.h"
#include "service/block/BlockWorld.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/network/handler/core/ErrorPolicyHandler.h"
#include "velmora/network/handler/sync/EpochRequestHandler.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"

namespace velmora::test {
namespace {

// The handler in a pipeline of its own over a test ledger, on connections without sockets: requests go in as
// frames, answers come out as the frames the connection would send.
class EpochRequestHandlerTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed({&keyA()});
        log = LogLines::capture("EpochRequestHandler");
        // One handler serves all connections of the factory, so it keeps its counts by connection
        // id, and the tests look them up that way.
        handler = std::make_shared<EpochRequestHandler>(*ledger->ctx.blockManager, *ledger->ctx.nodeKeyHolder,
                                                        properties, *ledger->ctx.clock, executor);
        factory = std::make_unique<PipelineFactory>(
            codec.spec(std::make_shared<TestConnectionHandler>(journal),
                       {handler, std::make_shared<Recorder>("tail", journal), std::make_shared<ErrorPolicyHandler>()}));
    }
    void TearDown() override {
        // The executor stops before the base takes down the ledger that its queued work reads.
        executor.shutdown();
        BlockWorld::TearDown();
    }

    // Shared: the handler's ledger work holds the connection while it runs.
    std::shared_ptr<SocketFreeChannel> connect() { return std::make_shared<SocketFreeChannel>(*factory); }

    void deliver(SocketFreeChannel& channel, const Message& message) {
        const Bytes frame = codec.encoder->encodeFrame(message);
        // The frame is a local variable taken by reference, so this relies on execute running the
        // task before it returns. The test of waiting pages depends on that too, as it reads the
        // counter right after delivering.
        channel.execute([&] { channel.pipeline().fireBytesRead(ByteSpan(frame)); });
    }
    // Sends the request and waits until its answer, if any, has been written.
    void send(SocketFreeChannel& channel, const Message& message) {
        deliver(channel, message);
        drain();
    }
    // Waits until the ledger work queued so far has run.
    void drain() {
        // The wait has an end, so a stuck executor fails the test instead of hanging it.
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (executor.pending() != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::yield();
        }
    }
    // A before of 0 sets no bound, and the page is then taken from the top of the epoch.
    void request(SocketFreeChannel& channel, int64_t epoch, int64_t before = 0, SyncMode mode = SyncMode::FULL) {
        send(channel, EpochRequestMessage(epoch, mode, before));
    }
    // The answers the connection has sent so far.
    std::vector<EpochResponseMessage> answers(const SocketFreeChannel& channel) {
        // A new reader goes through all frames from the first, so the result is the total so far
        // and grows from call to call. It uses the codec's clock, not the ledger's, so a test that
        // moves the ledger clock by 20 seconds does not make earlier answers too old to be read.
        MessageCodec reader(MessageDecoder(kProtocolVersion, 10000, codec.clock), codec.encoder);
        std::vector<EpochResponseMessage> out;
        for (const Bytes& frame : channel.frames) {
            auto received = reader.receive(ByteSpan(frame));
            EXPECT_FALSE(received.error.has_value());
            for (auto& m : received.messages) {
                auto* response = dynamic_cast<EpochResponseMessage*>(m.get());
                if (response) out.push_back(std::move(*response));
            }
        }
        return out;
    }
    EpochResponseMessage only(const SocketFreeChannel& channel) {
        auto all = answers(channel);
        EXPECT_EQ(all.size(), 1u);
        // With no answer at all the expectation above has already failed; an empty message lets
        // the test go on to report that instead of reading past the end.
        return all.empty() ? EpochResponseMessage() : all.back();
    }
    std::vector<std::string> rateLines() { return log->startingWith("warning Epoch request rate limit"); }

    static std::vector<int64_t> heights(const EpochResponseMessage& answer) {
        std::vector<int64_t> out;
        for (const auto& b : answer.getMainBlocks()) out.push_back(b.getHeight());
        return out;
    }
    // Both ends are included, so range(251, 450) has 200 heights. They rise, as the blocks in a
    // page do.
    static std::vector<int64_t> range(int64_t from, int64_t to) {
        std::vector<int64_t> out;
        for (int64_t h = from; h <= to; ++h) out.push_back(h);
        return out;
    }

    NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    LedgerExecutor executor{2, 1024};
    CodecFixture codec;
    Journal journal;
    std::shared_ptr<LogLines> log;
    std::shared_ptr<EpochRequestHandler> handler;
    std::unique_ptr<PipelineFactory> factory;
};

TEST_P(EpochRequestHandlerTest, TheRateLimitIsAFixedWindowPerConnection) {
    const int64_t t0 = clock().nowMillis();
    auto first = connect();
    auto second = connect();
    for (int i = 0; i < EpochRequestHandler::MAX_REQUESTS_PER_WINDOW; ++i) {
        // Epoch 9 does not exist, which keeps the answers short, but they count against the limit
        // like others. Each request drains before the next, so the separate limit on waiting pages
        // stays out of play.
        request(*first, 9);
        request(*second, 9);
    }
    EXPECT_EQ(answers(*first).size(), 200u);
    EXPECT_EQ(answers(*second).size(), 200u);
    EXPECT_TRUE(rateLines().empty());

    // The 201st within the window, and every later one there, is dropped; refused ones count as well.
    const struct {
        int64_t at;  // after the window opened
        std::size_t answered;
        // The window covers 10000 ms with both ends included. At 10000 the request still falls
        // into the first one and is its 203rd; at 10001 a new window opens and the count is 1
        // again. That one lasts until 20001, where the count is 2, and 20002 opens the next.
        int32_t count;
    } steps[] = {{0, 200, 201}, {5000, 200, 202}, {10000, 200, 203}, {10001, 201, 1}, {20001, 202, 2}, {20002, 203, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        clock().setFixed(t0 + s.at);
        request(*first, 9);
        EXPECT_EQ(answers(*first).size(), s.answered);
        ASSERT_TRUE(handler->windowOf(first->id()).has_value());
        EXPECT_EQ(handler->windowOf(first->id())->count, s.count);
    }
    // Three of the six steps are refused, at 0, 5000 and 10000 ms, and each leaves one line.
    EXPECT_EQ(rateLines(), std::vector<std::string>(3,
                                                    "warning Epoch request rate limit exceeded by 10.0.0.9:4000; "
                                                    "dropping"));
    EXPECT_EQ(answers(*second).size(), 200u);
    EXPECT_EQ(handler->windowOf(second->id())->count, 200);
}

TEST_P(EpochRequestHandlerTest, AClosedConnectionLeavesNoWindowAndOtherMessagesPassOn) {
    auto peer = connect();
    // A window comes into being with the first epoch request. Neither connecting nor a message of
    // another kind opens one.
    EXPECT_FALSE(handler->windowOf(peer->id()).has_value());
    send(*peer, numbered(7));
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"tail msg 7"});
    EXPECT_FALSE(handler->windowOf(peer->id()).has_value());

    // One more than the limit, so the connection is over its quota when it closes.
    for (int i = 0; i < 201; ++i) request(*peer, 9);
    EXPECT_EQ(answers(*peer).size(), 200u);
    peer->close();
    EXPECT_FALSE(handler->windowOf(peer->id()).has_value());
    EXPECT_EQ(journal.entries().back(), "tail inactive");

    auto again = connect();
    EXPECT_FALSE(handler->windowOf(again->id()).has_value());
    request(*again, 9);
    EXPECT_EQ(answers(*again).size(), 1u);
    // The new connection has an id of its own and starts at 1, although the old one had used up
    // its window.
    EXPECT_EQ(handler->windowOf(again->id())->count, 1);
    EXPECT_EQ(journal.entries().size(), 2u);  // requests are consumed
}

TEST_P(EpochRequestHandlerTest, AConnectionHasAtMostTwoPagesWaitingForTheLedger) {
    auto peer = connect();
    // The connection's earlier ledger work holds its queue until released.
    std::promise<void> release;
    // A shared future can be copied, so the task below can hold its own copy.
    std::shared_future<void> released = release.get_future().share();
    // Submitted under the peer's id, this goes into the same queue as the peer's pages, which have
    // to wait behind it.
    ASSERT_TRUE(executor.submit(peer->id(), [released] { released.wait(); }));
    // Uses deliver and not request: request would drain, and the queue cannot run dry before the
    // release further down.
    for (int i = 0; i < 3; ++i) deliver(*peer, EpochRequestMessage(9, SyncMode::FULL, 0));
    EXPECT_EQ(handler->pagesInFlight(peer->id()), 2);
    EXPECT_EQ(rateLines(), std::vector<std::string>{"warning Epoch request rate limit exceeded by 10.0.0.9:4000; "
                                                    "dropping"});

    release.set_value();
    drain();
    EXPECT_EQ(answers(*peer).size(), 2u);
    request(*peer, 9);
    EXPECT_EQ(answers(*peer).size(), 3u);
    EXPECT_EQ(handler->pagesInFlight(peer->id()), 0);
    // Three delivered requests and one more make 4. The one dropped for want of a place counts in
    // the window as well.
    EXPECT_EQ(handler->windowOf(peer->id())->count, 4);
}

// The request is answered and not ignored: the peer learns from the flag that this node lacks the
// epoch, and the answer still names the node's key.
TEST_P(EpochRequestHandlerTest, AnUnknownEpochIsAnsweredAsMissing) {
    auto peer = connect();
    request(*peer, 9);
    const auto answer = only(*peer);
    EXPECT_EQ(answer.getPromoterKey(), keyA().publicHex());
    EXPECT_FALSE(answer.getIsEpochExists());
    EXPECT_FALSE(answer.getGenesisBlock().has_value());
    EXPECT_TRUE(answer.getMainBlocks().empty());
}

// Epoch 2 opens at height 100 and this node's tip is main block 450; pages hold up to 200 blocks.
TEST_P(EpochRequestHandlerTest, PagesFollowTheBoundTheFloorAndTheGenesisRule) {
    consensus.setEpochHeight(400);
    // Heights 2 to 99 fill the first epoch behind its genesis block at 1. Height 100 is then free
    // for the genesis block of epoch 2, whose main blocks run from 101 to 450.
    for (int64_t h = 2; h < 100; ++h) ledger->storeHeader(GENESIS_TS + h * 15000, keyA());
    auto genesis = ledger->storeGenesis(GENESIS_TS + 100 * 15000, 2, {keyA().publicHex()});
    for (int64_t h = 101; h <= 450; ++h) ledger->storeHeader(GENESIS_TS + h * 15000, keyA());
    const int64_t now = clock().nowMillis();

    const struct {
        const char* name;
        // An upper bound that is itself left out. Without one the page is the top 200, 450 - 200 +
        // 1 = 251 to 450. With 251 it would reach down to 51, but the epoch's first main block is
        // 101, so 101 to 250 remain.
        int64_t before;
        // A lower bound: blocks the peer already has are left out, so a tip of 400 gives 401 to
        // 450. It holds up to an age of 60000 ms; an older one, or one from the future, is ignored
        // and the page is full again.
        std::optional<PeerTipHint::PeerTip> peerTip;
        std::vector<int64_t> heights;
        // The genesis block comes with a page that reaches down to the start of the epoch, even if
        // no main block is left below the bound.
        bool withGenesis;
        // The states travel on block 450, the node's tip, so a page that ends lower has none.
        bool statesOnLast;
    } cases[] = {
        {"the top of the epoch", 0, std::nullopt, range(251, 450), false, true},
        {"below the lowest staged block", 251, std::nullopt, range(101, 250), true, false},
        {"below the epoch's first block", 101, std::nullopt, {}, true, false},
        {"above a fresh peer tip", 0, PeerTipHint::PeerTip{400, now - 30000}, range(401, 450), false, true},
        {"a peer tip noted 60 s ago", 0, PeerTipHint::PeerTip{400, now - 60000}, range(401, 450), false, true},
        {"a stale peer tip", 0, PeerTipHint::PeerTip{400, now - 61000}, range(251, 450), false, true},
        {"a peer tip from the future", 0, PeerTipHint::PeerTip{400, now + 1}, range(251, 450), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = connect();
        // The hint belongs to the connection and must be there before the request is handled.
        if (c.peerTip) peer->attr(EpochRequestHandler::PEER_TIP).set(*c.peerTip);
        request(*peer, 2, c.before);
        const auto answer = only(*peer);
        EXPECT_TRUE(answer.getIsEpochExists());
        EXPECT_EQ(answer.getPromoterKey(), keyA().publicHex());
        EXPECT_EQ(heights(answer), c.heights);
        ASSERT_EQ(answer.getGenesisBlock().has_value(), c.withGenesis);
        if (c.withGenesis) {
            EXPECT_EQ(answer.getGenesisBlock()->getHash(), genesis->getHash());
        }
        if (!answer.getMainBlocks().empty()) {
            EXPECT_EQ(answer.getMainBlocks().back().getAllStates().empty(), !c.statesOnLast);
            // The shortest page with blocks has 50 of them, so the first and the last are
            // different blocks here.
            EXPECT_TRUE(answer.getMainBlocks().front().getAllStates().empty());
        }
    }
}

TEST_P(EpochRequestHandlerTest, FullPagesCarryTransactionsAndReceiptsLightPagesNeither) {
    for (int i = 0; i < 2; ++i) {
        clock().advance(15000);
        // The nonce is asked for in each round, because the block made in the round before has
        // already used one.
        ledger->pendTransfer(userKey(), ledger->ctx.stateManager->nonceByAddress(userKey().address()), "1");
        ledger->ctx.blockManager->add(ledger->ctx.blockManager->createMainBlock());
    }
    const struct {
        SyncMode mode;
        std::size_t transfers;
        std::size_t receipts;  // the transfer's and the reward's
    } cases[] = {{SyncMode::FULL, 1, 2}, {SyncMode::LIGHT, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.mode));
        auto peer = connect();
        request(*peer, 1, 0, c.mode);
        const auto answer = only(*peer);
        ASSERT_EQ(heights(answer), (std::vector<int64_t>{2, 3}));
        EXPECT_TRUE(answer.getGenesisBlock().has_value());
        for (const auto& block : answer.getMainBlocks()) {
            EXPECT_EQ(block.getTransferTransactions().size(), c.transfers);
            // Each block holds one transfer and one reward, so a single expected number serves
            // both: 1 in a full page, 0 in a light one.
            EXPECT_EQ(block.getRewardTransactions().size(), c.transfers);
            EXPECT_EQ(block.getReceipts().size(), c.receipts);
        }
        // Checked for both modes: a light page drops transactions and receipts but keeps the
        // states on its last block.
        EXPECT_FALSE(answer.getMainBlocks().back().getAllStates().empty());
    }
}

VELMORA_INSTANTIATE_DB_TEST(EpochRequestHandlerTest);

}  // namespace
}  // namespace velmora::test
