/*
 * Runs the RPC WebSocket endpoint on a real loopback server and talks to it with real clients.
 * Requests go from the socket through size and rate checks to the dispatcher, while subscribe and
 * unsubscribe work on state held per connection. Committed blocks reach the handler through the
 * event bus or are announced by hand after a row is stored, and come out as notifications; a
 * replay first walks the stored rows and then joins the live blocks. Handler and server work on
 * their own threads, so tests wait for a count or for a time of silence before they judge. Limits
 * are changed on the fixture and followed by a restart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "support/http/WsClient.h"
#include "velmora/api/ApiRateLimitFilter.h"
#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/rpc/RpcWebSocketHandler.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/component/seed/EntropySource.h"
#include "velmora/db/Database.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/event/EventBus.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/TxUtil.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The secure source, or one that fails when told to.
class SwitchableEntropy final : public EntropySource {
public:
    // Reads the flag on each draw, so a test can make a running handler fail and then recover.
    Bytes draw(std::size_t count) const override {
        if (fail.load()) throw std::runtime_error("no entropy");
        return EntropySource::secure().draw(count);
    }
    // Mutable and atomic: draw is const, and the flag is set by the test thread while the server's
    // threads may be drawing.
    mutable std::atomic<bool> fail{false};
};

// Params and id are inserted as raw JSON, so the caller supplies quotes where needed. An empty
// text leaves the member out, and a request without id is a notification, which gets no answer.
std::string request(const std::string& method, const std::string& params, const std::string& id = "1") {
    std::string out = R"({"jsonrpc":"2.0","method":")" + method + "\"";
    if (!params.empty()) out += R"(,"params":)" + params;
    if (!id.empty()) out += R"(,"id":)" + id;
    return out + "}";
}

// The node's method table behind a WebSocket endpoint on a loopback port, fed by the ledger's commits.
class RpcWebSocketTest : public RpcWorld {
protected:
    void SetUp() override {
        RpcWorld::SetUp();
        // The base class may have skipped or failed the test without a usable ledger. TearDown
        // runs even then, which is why stop checks its pointers.
        if (IsSkipped() || HasFatalFailure()) return;
        // The rate is set so high that ordinary tests do not meet it, while the body limit is
        // small enough to be reached with a short text.
        limits.setBurst(1000);
        limits.setPerSecond(1000);
        limits.setRpcMaxBodyBytes(1024);
        start();
    }
    void TearDown() override {
        stop();
        RpcWorld::TearDown();
    }

    // The order matters: the handler refers to the filter and the dispatcher, and its delayed
    // steps run on the server, so those three are made first. Route and listener are registered
    // before the server starts to accept connections.
    void start() {
        filter = std::make_unique<ApiRateLimitFilter>(limits, *ledger->ctx.clock);
        dispatcher = std::make_unique<RpcDispatcher>(*service, limits);
        HttpServer::Options options;
        options.host = "127.0.0.1";
        server = std::make_unique<HttpServer>(options);
        handler = std::make_unique<RpcWebSocketHandler>(RpcWebSocketHandler::Collaborators{
            *dispatcher, *service, *ledger->ctx.blockManager, *filter, limits,
            [this](int64_t delay, std::function<void()> next) { server->after(delay, std::move(next)); }, entropy});
        server->addWebSocket(handler->route());
        // Subscribing for after the commit is what keeps blocks of a rolled-back transaction from
        // being pushed.
        ledger->ctx.eventBus->subscribeAfterCommit<BlockCommittedEvent>(handler->blockListener());
        server->start();
    }
    // The handler is told to stop before the server goes down, and is released before the server
    // it schedules on. The pointer checks make a second call, or a call without a start, do
    // nothing.
    void stop() {
        if (handler) handler->shutdown();
        if (server) server->stop();
        handler.reset();
        server.reset();
    }
    // Needed after a change of limits. The port is read again for each new client, and clients
    // connected before the restart have to be replaced.
    void restart() {
        stop();
        start();
    }

    std::unique_ptr<WsClient> connect(const WsClient::Headers& headers = {}) {
        return std::make_unique<WsClient>(server->port(), headers);
    }
    // Waits until the handler holds `n` sessions (its events run on the server's workers).
    void awaitSessions(std::size_t n) {
        // Waits at most 1000 times 10 ms, about 10 s. The assertion then ends only this helper,
        // not the calling test.
        for (int i = 0; i < 1000 && handler->sessionCount() != n; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(handler->sessionCount(), n);
    }
    // Expects the answer to be the next frame, so it suits connections on which no notification
    // can come in between. Returns an empty text if there was no id.
    std::string subscribe(WsClient& client, const std::string& params) {
        const Json answer = Json::parse(client.call(request("velmora_subscribe", params)));
        const Json* result = answer.find("result");
        EXPECT_NE(result, nullptr) << answer.write();
        return result != nullptr && result->isString() ? result->asString() : "";
    }
    // The next notification's params (subscription, kind, result), checking the envelope.
    Json notification(WsClient& client) {
        const std::optional<std::string> text = client.read();
        // A missing frame is recorded as a failure and gives an empty object, as there is nothing
        // to parse.
        if (!text) {
            ADD_FAILURE() << "no notification";
            return Json::object();
        }
        const Json frame = Json::parse(*text);
        EXPECT_EQ(keys(frame), "jsonrpc,method,params") << *text;
        EXPECT_EQ(member(frame, "method"), "\"velmora_subscription\"");
        EXPECT_EQ(keys(frame.find("params") ? *frame.find("params") : Json::object()), "subscription,kind,result");
        return frame.find("params") ? *frame.find("params") : Json::object();
    }
    std::vector<int64_t> heightsOf(WsClient& client, std::size_t count) {
        std::vector<int64_t> out;
        for (std::size_t i = 0; i < count; ++i) {
            const Json params = notification(client);
            const Json* result = params.find("result");
            // Stops at the first frame without a height, so that the caller's comparison fails on
            // a shorter list.
            if (result == nullptr || result->find("height") == nullptr) break;
            out.push_back(result->find("height")->asInt64());
        }
        return out;
    }
    // Bare main block rows up to `height` (the seed ends at height 1), with epoch genesis rows where asked.
    void storeRows(int64_t height, const std::vector<int64_t>& genesisAt = {}) {
        // Rows are written without announcing a commit, so the handler learns of them through a
        // replay or when a test passes the event on itself.
        for (int64_t h = 2; h <= height; ++h) {
            if (std::find(genesisAt.begin(), genesisAt.end(), h) != genesisAt.end()) {
                ledger->storeGenesis(GENESIS_TS + h, h, {keyA().publicHex()}, h);
            } else {
                rows[h] = ledger->storeHeader(GENESIS_TS + h, keyA(), h);
            }
        }
    }

    ApiRateLimitProperties limits;
    SwitchableEntropy entropy;
    std::unique_ptr<ApiRateLimitFilter> filter;
    std::unique_ptr<RpcDispatcher> dispatcher;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<RpcWebSocketHandler> handler;
    // The stored blocks by height, for tests that announce one later. Heights taken by epoch
    // genesis rows have no entry.
    std::map<int64_t, std::shared_ptr<MainBlock>> rows;
};

TEST_P(RpcWebSocketTest, UpgradesFromEveryOriginWithinTheConnectionBounds) {
    // 101 is the status of an accepted upgrade; a foreign Origin header makes no difference.
    EXPECT_EQ(WsClient::upgradeStatus(server->port(), {{"Origin", "https://elsewhere.example"}}), 101);
    EXPECT_EQ(WsClient::upgradeStatus(server->port()), 101);

    // Two per client and three in all, so that each bound can be reached without the other: the
    // third connection of one client meets the first, the fourth connection overall the second.
    limits.setWsMaxConnectionsPerClient(2);
    limits.setWsMaxConnections(3);
    limits.setTrustProxy(true);
    restart();
    auto a = connect();
    auto b = connect();
    EXPECT_EQ(WsClient::upgradeStatus(server->port()), 503) << "third of one client";
    // Behind a trusted proxy the forwarded client is another client, but the server's bound still holds.
    auto c = connect({{"X-Forwarded-For", " 10.0.0.9 , 127.0.0.1"}});
    // This forwarded client has no connection yet, so only the overall bound can refuse it.
    EXPECT_EQ(WsClient::upgradeStatus(server->port(), {{"X-Forwarded-For", "10.0.0.8"}}), 503) << "fourth in all";
    awaitSessions(3);
    a->drop();
    // The server notices a dropped connection on its own thread. Without this wait the next
    // upgrade could come before the place is free.
    awaitSessions(2);
    EXPECT_EQ(WsClient::upgradeStatus(server->port()), 101) << "a closed connection gives its place back";
}

TEST_P(RpcWebSocketTest, FramesAreAnsweredLikeHttpBodiesAndLimitedPerFrame) {
    auto client = connect();
    const std::string methods = request("velmora_methods", "");
    // The text must be identical to what the dispatcher returns, so the socket adds no envelope.
    EXPECT_EQ(client->call(methods), *dispatcher->handle(methods));
    // A notification and a batch of notifications get no frame; the next call's answer comes next.
    client->send(request("velmora_methods", "", ""));
    client->send("[" + request("velmora_methods", "", "") + "]");
    // Had one of the two sends above been answered, this call would read that frame and the
    // comparison would fail. Cancelling an unknown id is answered with false and is not an error.
    EXPECT_EQ(client->call(request("velmora_unsubscribe", R"(["nope"])", "2")),
              R"({"jsonrpc":"2.0","id":2,"result":false})");

    // Exactly the limit is dispatched; one byte more is refused before any token is taken, connection kept.
    const std::string prefix = R"({"jsonrpc":"2.0","method":"velmora_methods","id":3,"pad":")";
    // The 2 that is subtracted stands for the closing quote and brace, which makes the frame
    // exactly 1024 bytes.
    const std::string exact = prefix + std::string(1024 - prefix.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 1024u);
    EXPECT_NE(client->call(exact).find(R"("id":3,"result")"), std::string::npos);
    const std::string tooLarge =
        R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large (max 1024 bytes)"}})j";
    // Replaces one x by a character of two bytes: still 1024 characters, but 1025 bytes.
    std::string twoByte = prefix + "\xC3\xA9" + exact.substr(prefix.size() + 1);
    EXPECT_EQ(client->call(twoByte), tooLarge) << "bytes, not characters, are counted";

    // Beyond max(2 x limit, 1 MiB) the server closes with 1009.
    client->sendFrameHeader((1u << 20) + 1);
    EXPECT_FALSE(client->read());
    EXPECT_EQ(client->closeCode(), 1009);

    auto binary = connect();
    // Only text frames are served; 1003 is the close code for a kind of data that is not accepted.
    binary->sendBinary("\x01\x02");
    EXPECT_FALSE(binary->read());
    EXPECT_EQ(binary->closeCode(), 1003);
}

TEST_P(RpcWebSocketTest, AFrameCostsOneTokenOfTheSharedBucketUnlessLimitingIsOff) {
    limits.setBurst(3);
    // At this rate a token takes 1000 s to come back, so the bucket of three does not refill
    // during the test.
    limits.setPerSecond(0.001);
    restart();
    auto client = connect();
    const std::string batch =
        "[" + request("velmora_methods", "", "1") + "," + request("velmora_methods", "", "2") + "]";
    // A batch holds two requests, yet three batches pass with three tokens: the frame is counted,
    // not the calls in it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->call(batch).front(), '[') << i;
    const std::string limited =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32004,"message":"Rate limit exceeded"}})";
    EXPECT_EQ(client->call(batch), limited);
    EXPECT_FALSE(filter->tryAcquire("127.0.0.1")) << "the client's HTTP calls draw from the same bucket";

    // Behind a trusted proxy the bucket is the first forwarded entry, trimmed; an empty one is the socket's.
    client.reset();
    limits.setTrustProxy(true);
    restart();
    auto forwarded = connect({{"X-Forwarded-For", " 10.1.1.1 , 127.0.0.1"}});
    // The first entry is empty after trimming, so the second is not used and the bucket is that of
    // the socket's address.
    auto empty = connect({{"X-Forwarded-For", " , 10.2.2.2"}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(forwarded->call(batch).front(), '[') << i;
    EXPECT_EQ(forwarded->call(batch), limited);
    EXPECT_EQ(empty->call(batch).front(), '[') << "another bucket";
    EXPECT_FALSE(filter->tryAcquire("10.1.1.1"));
    EXPECT_TRUE(filter->tryAcquire("127.0.0.1")) << "one token of three was taken";
    forwarded.reset();
    empty.reset();
    limits.setTrustProxy(false);

    // Off: no token, no frame size check, while the dispatcher's own size check stays.
    limits.setEnabled(false);
    restart();
    client = connect();
    // Trailing spaces leave the request valid JSON, so its size is the only ground for refusal.
    const std::string big = request("velmora_methods", "", "1") + std::string(1100, ' ');
    // Five frames are more than the burst of three, which shows that tokens are no longer taken.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client->call(batch).front(), '[') << i;
    EXPECT_EQ(
        client->call(big),
        R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large (max 1024 bytes)"}})j");
}

struct SubscribeCase {
    const char* name;
    std::string params;
    std::string answer;  // the error member, or "" for a subscription id
};

TEST_P(RpcWebSocketTest, SubscribeReadsItsParametersInOrder) {
    // The lists of a thousand addresses are longer than the fixture's 1024 bytes and would be
    // refused for size before the parameters are read.
    limits.setRpcMaxBodyBytes(1 << 16);
    restart();
    std::string thousand = "[";
    // Writes a0 to a999 and leaves the array open, so that either ending can be appended. "A0"
    // equals a0 when case is ignored, which leaves 1000 addresses; "a1000" is new and makes 1001.
    for (int i = 0; i < 1000; ++i) thousand += (i ? ",\"a" : "\"a") + std::to_string(i) + "\"";
    const std::string collapsing = thousand + ",\"A0\"]";
    const std::string distinct = thousand + ",\"a1000\"]";
    // A fromHeight on addressActivity has no effect but is still read: 5 is accepted and "five" is
    // refused for its type.
    const std::vector<SubscribeCase> cases = {
        {"positional", R"(["newBlocks",{"includeTransactions":true}])", ""},
        {"named", R"({"kind":"newBlocks","params":{"includeTransactions":true}})", ""},
        {"params null", R"({"kind":"newBlocks","params":null})", ""},
        {"no params", R"(["newBlocks"])", ""},
        {"too many", R"(["newBlocks",{},1])", R"({"code":-32602,"message":"Too many positional parameters"})"},
        {"no kind", R"({})", R"({"code":-32602,"message":"Missing parameter 'kind'"})"},
        {"case matters", R"(["NewBlocks"])",
         R"j({"code":-32602,"message":"Unknown subscription kind 'NewBlocks' (newBlocks | addressActivity)"})j"},
        {"inner array", R"(["newBlocks",[1]])", R"({"code":-32602,"message":"params must be an object"})"},
        {"flag type", R"(["newBlocks",{"includeTransactions":"yes"}])",
         R"({"code":-32602,"message":"Parameter 'includeTransactions' must be a boolean"})"},
        {"no addresses", R"(["addressActivity",{}])", R"({"code":-32602,"message":"Missing parameter 'addresses'"})"},
        {"empty addresses", R"(["addressActivity",{"addresses":[]}])",
         R"({"code":-32602,"message":"addresses must not be empty"})"},
        {"1001 collapsing to 1000", R"(["addressActivity",{"addresses":)" + collapsing + "}]", ""},
        {"1001 distinct", R"(["addressActivity",{"addresses":)" + distinct + "}]",
         R"({"code":-32003,"message":"At most 1000 addresses per subscription"})"},
        {"fromHeight ignored", R"(["addressActivity",{"addresses":["x"],"fromHeight":5}])", ""},
        {"fromHeight type", R"(["addressActivity",{"addresses":["x"],"fromHeight":"five"}])",
         R"({"code":-32602,"message":"Parameter 'fromHeight' must be an integer"})"},
    };
    for (const SubscribeCase& c : cases) {
        auto client = connect();  // a fresh connection each: the per-connection bound stays out of the way
        const Json answer = Json::parse(client->call(request("velmora_subscribe", c.params, "7")));
        if (c.answer.empty()) {
            const Json* id = answer.find("result");
            ASSERT_TRUE(id != nullptr && id->isString()) << c.name << ": " << answer.write();
            // A subscription id is 16 lower-case hexadecimal digits.
            EXPECT_EQ(id->asString().size(), 16u) << c.name;
            EXPECT_EQ(id->asString().find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(member(answer, "error"), c.answer) << c.name;
            EXPECT_EQ(member(answer, "id"), "7") << c.name;
        }
    }
}

TEST_P(RpcWebSocketTest, SubscriptionsBelongToTheirConnection) {
    auto a = connect();
    auto b = connect();
    std::vector<std::string> ids;
    // Fills the connection to its bound of 16. The unknown kind in the following call is then not
    // reported, because the bound is checked first.
    for (int i = 0; i < 16; ++i) ids.push_back(subscribe(*a, R"(["newBlocks"])"));
    // The bound comes before any parameter is read.
    EXPECT_EQ(
        a->call(request("velmora_subscribe", R"(["bogus"])")),
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"At most 16 subscriptions per connection"}})");
    EXPECT_FALSE(subscribe(*b, R"(["newBlocks"])").empty()) << "another connection is not affected";
    const std::string other = subscribe(*b, R"(["newBlocks"])");

    const std::string unsubscribe = request("velmora_unsubscribe", "[\"" + other + "\"]");
    // An id of another connection is answered like an unknown one, so the caller cannot tell
    // whether it exists, and the other subscription stays in place.
    EXPECT_EQ(a->call(unsubscribe), R"({"jsonrpc":"2.0","id":1,"result":false})") << "another connection's id";
    EXPECT_EQ(a->call(request("velmora_unsubscribe", R"({"subscription":")" + ids[0] + "\"}")),
              R"({"jsonrpc":"2.0","id":1,"result":true})");
    EXPECT_EQ(a->call(request("velmora_unsubscribe", "[\"" + ids[0] + "\"]")),
              R"({"jsonrpc":"2.0","id":1,"result":false})")
        << "cancelled twice";
    EXPECT_EQ(a->call(request("velmora_unsubscribe", "[]")),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing parameter 'subscription'"}})");
    EXPECT_FALSE(subscribe(*a, R"(["newBlocks"])").empty()) << "a place was freed";

    // A subscribe without id answers nothing but subscribes; the next answer is the next call's.
    a->drop();
    // The subscriptions are dropped when the server handles the close, so they can be counted only
    // once the session is gone.
    awaitSessions(1);
    EXPECT_EQ(handler->subscriptionsSnapshot().size(), 2u) << "closing dropped the connection's subscriptions";
    b->send(request("velmora_subscribe", R"(["newBlocks"])", ""));
    EXPECT_EQ(b->call(request("velmora_unsubscribe", "[\"" + other + "\"]")),
              R"({"jsonrpc":"2.0","id":1,"result":true})");
    // The second connection had two, gained one from the request without id and cancelled one. Had
    // the silent request been ignored, one would be left.
    EXPECT_EQ(handler->subscriptionsSnapshot().size(), 2u);
}

TEST_P(RpcWebSocketTest, AFailureThatIsNotAJsonRpcErrorClosesWith1011) {
    auto client = connect();
    // Creating a subscription draws entropy for its id. The error thrown there is not an RPC
    // error, so the connection is closed instead of being sent an error answer.
    entropy.fail = true;
    client->send(request("velmora_subscribe", R"(["newBlocks"])"));
    EXPECT_FALSE(client->read());
    EXPECT_EQ(client->closeCode(), 1011);
    entropy.fail = false;
    // The failure must not leave a half-made subscription behind.
    EXPECT_TRUE(handler->subscriptionsSnapshot().empty());
}

TEST_P(RpcWebSocketTest, CommittedBlocksArePushedOnceInOrderWithTheirViews) {
    auto client = connect();
    const std::string headers = subscribe(*client, R"(["newBlocks"])");
    const std::string full = subscribe(*client, R"(["newBlocks",{"includeTransactions":true}])");
    ledger->pendTransfer(userKey(), 0, "1");
    const auto first = commitBlock();
    const auto second = ledger->storeHeader(GENESIS_TS + 20000, keyA());
    // Storing a header publishes nothing, so the event is handed over directly. The first block
    // came through commitBlock and the bus.
    handler->onBlockCommitted(BlockCommittedEvent{second});

    std::map<std::string, std::vector<std::string>> got;
    for (int i = 0; i < 4; ++i) {
        const Json params = notification(*client);
        EXPECT_EQ(member(params, "kind"), "\"newBlocks\"");
        // Grouped by subscription because the order between the two is not fixed; within one
        // subscription the blocks must come in commit order.
        got[params.find("subscription")->asString()].push_back(params.find("result")->write());
    }
    EXPECT_EQ(got[headers], (std::vector<std::string>{service->committedBlockView(first->getHash(), false)->write(),
                                                      service->committedBlockView(second->getHash(), false)->write()}));
    EXPECT_EQ(got[full], (std::vector<std::string>{service->committedBlockView(first->getHash(), true)->write(),
                                                   service->committedBlockView(second->getHash(), true)->write()}));
    EXPECT_NE(got[full][0].find("\"transactions\":[{"), std::string::npos);

    // A block the store does not hold: the view of the event's block, without transactions.
    auto unstored = std::make_shared<MainBlock>(*second);
    unstored->setHeight(second->getHeight() + 1);
    unstored->setHash("ab" + second->getHash().substr(2));
    handler->onBlockCommitted(BlockCommittedEvent{unstored});
    // Both subscriptions get the view without transactions, also the one that asked for them,
    // since the store has none to show.
    for (int i = 0; i < 2; ++i) {
        const Json params = notification(*client);
        EXPECT_EQ(params.find("result")->write(), service->blockView(*unstored, false).write());
    }
}

TEST_P(RpcWebSocketTest, ASubscriptionWhoseNotificationFailsDoesNotStopTheOthers) {
    // The failing view depends on a stored text that is not UTF-8, and that database refuses to
    // store one.
    if (GetParam() == Dialect::POSTGRESQL) GTEST_SKIP() << "PostgreSQL stores no text that is not UTF-8";
    auto client = connect();
    const std::string full = subscribe(*client, R"(["newBlocks",{"includeTransactions":true}])");
    const std::string headers = subscribe(*client, R"(["newBlocks"])");
    // A stored memo that is not UTF-8: the view with transactions cannot be written, the header view can.
    auto tx = std::make_shared<UnconfirmedTransferTx>(
        ledger->ctx.clock->nowMillis(), Decimal::parse("0.01000000"), userKey().address(), "", "",
        userKey().publicHex(), Decimal::parse("1"), recipientKey().address(), std::string("\xFF\xFE"));
    tx->setNonce(0);
    // Signed after the nonce is set, so that the hash covers it.
    Ledger::sign(*tx, userKey(), *ledger->ctx.chainSpec);
    // Stored past block building, which leaves out a memo that its wire form would change.
    const auto tip = ledger->ctx.blockManager->lastBlock();
    const int64_t now = ledger->ctx.clock->nowMillis();
    // The block is put together directly from the transfer and a reward for the next height, then
    // signed again and added, so the memo reaches the store unchanged.
    const auto block = buildBlock(ledger->ctx, *tip, *ledger->ctx.blockManager->lastMainBlock(),
                                  {std::make_shared<TransferTx>(TxUtil::of(*tx))}, now,
                                  ledger->ctx.txManager->createRewardTx(now, tip->getHeight() + 1), keyA().address());
    Ledger::resign(*block, keyA());
    ledger->ctx.blockManager->add(block);
    // Without the transfer in the block both views could be written and the test would show
    // nothing.
    ASSERT_EQ(block->getTransferTxList().size(), 1u);
    const Json params = notification(*client);
    // The subscription that fails was made first, so this also shows that the failure does not end
    // the round.
    EXPECT_EQ(params.find("subscription")->asString(), headers);
    EXPECT_EQ(params.find("result")->find("height")->asInt64(), block->getHeight());
    EXPECT_FALSE(client->read(300ms)) << "the failing subscription gets nothing of this block";
    const auto later = ledger->storeHeader(GENESIS_TS + 40000, keyA());
    handler->onBlockCommitted(BlockCommittedEvent{later});
    std::set<std::string> to;
    // A set, because the order in which the two are served does not matter here.
    for (int i = 0; i < 2; ++i) to.insert(notification(*client).find("subscription")->asString());
    EXPECT_EQ(to, (std::set<std::string>{full, headers})) << "both go on with the next block";
}

TEST_P(RpcWebSocketTest, NothingIsQueuedWithoutSubscribersOrForARolledBackCommit) {
    commitBlock();
    EXPECT_EQ(handler->tasksQueued(), 0u) << "no subscriber";

    auto client = connect();
    subscribe(*client, R"(["newBlocks"])");
    auto block = ledger->storeHeader(GENESIS_TS + 20000, keyA());
    handler->onBlockCommitted(BlockCommittedEvent{block});
    // Reading the notification first ensures that its task has been queued before the count is
    // taken.
    EXPECT_TRUE(client->read());
    const std::size_t queued = handler->tasksQueued();
    try {
        // The event is published inside the transaction, and the exception then rolls it back. The
        // listener waits for the commit, so the event is discarded with it.
        ledger->ctx.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            ledger->ctx.eventBus->publish(BlockCommittedEvent{block});
            throw std::runtime_error("roll back");
        });
    } catch (const std::runtime_error&) {
    }
    // The count is compared as well as the socket, so a task that was queued but sent nothing
    // would be noticed too.
    EXPECT_EQ(handler->tasksQueued(), queued);
    EXPECT_FALSE(client->read(300ms)) << "a rolled-back commit publishes nothing";
}

TEST_P(RpcWebSocketTest, AReplayWalksPagesToTheTipAndSkipsEpochGenesisBlocks) {
    // Two of the heights are epoch genesis rows, which a replay must pass over without stopping:
    // of the heights 2 to 250, 247 are expected.
    storeRows(250, {120, 201});
    auto client = connect();
    // A negative start is accepted and means from the beginning; the first block delivered is that
    // of height 2.
    subscribe(*client, R"(["newBlocks",{"fromHeight":-5}])");
    std::vector<int64_t> expected;
    for (int64_t h = 2; h <= 250; ++h) {
        if (h != 120 && h != 201) expected.push_back(h);
    }
    EXPECT_EQ(heightsOf(*client, expected.size()), expected);

    // Above the tip: nothing until the next committed block.
    const std::string late = subscribe(*client, R"(["newBlocks",{"fromHeight":251}])");
    EXPECT_FALSE(client->read(300ms));
    auto next = ledger->storeHeader(GENESIS_TS + 251, keyA(), 251);
    handler->onBlockCommitted(BlockCommittedEvent{next});
    std::set<std::string> to;
    // The earlier subscription is live by now, so the block arrives once for each of the two.
    for (int i = 0; i < 2; ++i) {
        const Json params = notification(*client);
        EXPECT_EQ(params.find("result")->find("height")->asInt64(), 251);
        to.insert(params.find("subscription")->asString());
    }
    EXPECT_EQ(to.size(), 2u);
    EXPECT_TRUE(to.contains(late));
}

TEST_P(RpcWebSocketTest, BlocksCommittedDuringAReplayArriveOnce) {
    storeRows(300);
    auto client = connect();
    // The answer is not awaited, so that the commits can begin while the replay is still reading
    // rows.
    client->send(request("velmora_subscribe", R"(["newBlocks",{"fromHeight":1}])"));
    // Commits race the replay: each is announced after its row is stored, as the ledger does.
    for (int64_t h = 301; h <= 340; ++h) {
        handler->onBlockCommitted(BlockCommittedEvent{ledger->storeHeader(GENESIS_TS + h, keyA(), h)});
    }
    std::vector<int64_t> heights;
    // Reads until 2 s pass without a frame, which also catches a block delivered a second time at
    // the end. The answer to the subscribe has no params and is skipped.
    while (auto text = client->read(2s)) {
        const Json frame = Json::parse(*text);
        if (const Json* params = frame.find("params"))
            heights.push_back(params->find("result")->find("height")->asInt64());
    }
    std::vector<int64_t> expected;
    for (int64_t h = 2; h <= 340; ++h) expected.push_back(h);
    // Comparing the complete list shows gaps, duplicates and changes of order alike, above all
    // where the replay meets the live blocks.
    EXPECT_EQ(heights, expected);
}

TEST_P(RpcWebSocketTest, ACancelDuringAReplayLetsAtMostTheRestOfItsPageArrive) {
    storeRows(1000);
    auto client = connect();
    client->send(request("velmora_subscribe", R"(["newBlocks",{"fromHeight":1}])", "1"));
    std::string id;
    int64_t last = 0;
    // Frames come in hand-over order: what follows an answer was handed over after it.
    const auto readUntilAnswer = [&](const std::string& answerId) {
        while (auto text = client->read()) {
            const Json frame = Json::parse(*text);
            if (const Json* params = frame.find("params")) {
                last = params->find("result")->find("height")->asInt64();
            } else if (member(frame, "id") == answerId) {
                if (const Json* result = frame.find("result"); result && result->isString()) id = result->asString();
                return;
            }
        }
        ADD_FAILURE() << "no answer " << answerId;
    };
    readUntilAnswer("1");
    client->send(request("velmora_unsubscribe", "[\"" + id + "\"]", "2"));
    readUntilAnswer("2");
    const int64_t atCancel = last;
    int64_t after = 0;
    while (auto text = client->read(1s)) {
        const int64_t height = Json::parse(*text).find("params")->find("result")->find("height")->asInt64();
        // The height is zero if no block arrived before the cancel; then the first one has no
        // predecessor to be compared with.
        if (last > 0) {
            EXPECT_EQ(height, last + 1);
        }
        last = height;
        ++after;
    }
    // A cancel takes effect between pages, so a page already begun may still arrive, without gaps.
    EXPECT_LE(after, RpcWebSocketHandler::REPLAY_PAGE) << "cancelled at #" << atCancel;
}

TEST_P(RpcWebSocketTest, AClientReadingAgainAfterAPauseGetsItsWholeReplay) {
    // 16 replays of 499 header views (some 5 MiB in all) to a client that reads nothing for 3 s: the replays
    // wait for it instead of filling its send guard past its bound.
    storeRows(500);
    auto client = std::make_unique<WsClient>(server->port(), WsClient::Headers{}, 4096);
    // Sixteen is the most one connection may subscribe, so this is the largest backlog a single
    // connection can ask for.
    for (int i = 0; i < 16; ++i) client->send(request("velmora_subscribe", R"(["newBlocks",{"fromHeight":1}])"));
    std::this_thread::sleep_for(3s);
    std::map<std::string, std::vector<int64_t>> heights;
    std::size_t answers = 0;
    // Answers and notifications come mixed, so frames without params are counted as answers and
    // the rest sorted by subscription.
    while (auto text = client->read(2s)) {
        const Json frame = Json::parse(*text);
        const Json* params = frame.find("params");
        if (params == nullptr) {
            ++answers;
            continue;
        }
        heights[params->find("subscription")->asString()].push_back(params->find("result")->find("height")->asInt64());
    }
    EXPECT_FALSE(client->closed()) << "closed with " << client->closeCode();
    EXPECT_EQ(answers, 16u);
    std::vector<int64_t> all;
    for (int64_t h = 2; h <= 500; ++h) all.push_back(h);
    ASSERT_EQ(heights.size(), 16u);
    // Each replay must be complete and in order by itself; how the sixteen are interleaved is left
    // open.
    for (const auto& [id, got] : heights) EXPECT_EQ(got, all) << id;
    EXPECT_EQ(handler->replaysOf("127.0.0.1"), 0u) << "finished replays give their places back";
}

TEST_P(RpcWebSocketTest, ANeverReadingClientHoldsBackNoOtherSubscriberAndIsClosedAfterTheTimeLimit) {
    storeRows(500);
    auto hog = std::make_unique<WsClient>(server->port(), WsClient::Headers{}, 4096);
    for (int i = 0; i < 16; ++i) hog->send(request("velmora_subscribe", R"(["newBlocks",{"fromHeight":1}])"));
    // Waits up to 5 s until all sixteen replays have started and are stuck, otherwise the later
    // checks could run before the client is a burden.
    for (int i = 0; i < 500 && handler->replaysOf("127.0.0.1") < 16; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(handler->replaysOf("127.0.0.1"), 16u);

    auto ordinary = connect();
    const std::string id = subscribe(*ordinary, R"(["newBlocks"])");
    auto next = ledger->storeHeader(GENESIS_TS + 501, keyA(), 501);
    handler->onBlockCommitted(BlockCommittedEvent{next});
    const Json params = notification(*ordinary);
    EXPECT_EQ(params.find("subscription")->asString(), id);
    EXPECT_EQ(params.find("result")->find("height")->asInt64(), 501);
    // Sixteen of the silent client and one of the other are still there when the push arrives.
    EXPECT_EQ(handler->subscriptionsSnapshot().size(), 17u) << "the push did not wait for the replays to end";

    // Its replays wait for room that never comes: once a write to it has waited 5 s it is dropped.
    for (int i = 0; i < 1500 && handler->subscriptionsSnapshot().size() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler->subscriptionsSnapshot().size(), 1u);
    EXPECT_EQ(handler->replaysOf("127.0.0.1"), 0u);
    hog->drop();
}

TEST_P(RpcWebSocketTest, AClientHoldsAtMost32ReplayingSubscriptions) {
    storeRows(500);
    // Two connections that never read hold 16 replays each; a third connection of the client may subscribe,
    // but not replay.
    std::vector<std::unique_ptr<WsClient>> hogs;
    // One connection may hold 16 subscriptions, so it takes two to reach the bound of 32, which
    // counts per client across its connections.
    for (int c = 0; c < 2; ++c) {
        hogs.push_back(std::make_unique<WsClient>(server->port(), WsClient::Headers{}, 4096));
        for (int i = 0; i < 16; ++i) {
            hogs.back()->send(request("velmora_subscribe", R"(["newBlocks",{"fromHeight":1}])"));
        }
    }
    for (int i = 0; i < 500 && handler->replaysOf("127.0.0.1") < 32; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(handler->replaysOf("127.0.0.1"), 32u);
    auto third = connect();
    EXPECT_EQ(
        third->call(request("velmora_subscribe", R"(["newBlocks",{"fromHeight":1}])")),
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"At most 32 replaying subscriptions per client"}})");
    EXPECT_FALSE(subscribe(*third, R"(["newBlocks"])").empty()) << "without a replay";
    // The fromHeight is ignored for this kind, so it takes no replay place and is accepted with
    // the bound reached.
    EXPECT_FALSE(subscribe(*third, R"(["addressActivity",{"addresses":["x"],"fromHeight":1}])").empty())
        << "no replay either";
    hogs[0]->drop();
    // The places come back when the server has handled the close, so the count is polled before a
    // new replay is tried.
    for (int i = 0; i < 500 && handler->replaysOf("127.0.0.1") > 16; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler->replaysOf("127.0.0.1"), 16u) << "a closed connection gives its places back";
    EXPECT_FALSE(subscribe(*third, R"(["newBlocks",{"fromHeight":499}])").empty());
}

TEST_P(RpcWebSocketTest, AddressActivityDeliversEachTouchingTransactionOnce) {
    auto client = connect();
    // The address is given in upper case to show that watching an address ignores case.
    std::string upper = recipientKey().address();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string both = subscribe(
        *client, R"(["addressActivity",{"addresses":[")" + upper + R"(",")" + userKey().address() + R"("]}])");
    std::vector<std::string> hashes;
    // The nonces 0 to 2 follow one another, so that one block can take all three transfers.
    for (int i = 0; i < 3; ++i) hashes.push_back(ledger->pendTransfer(userKey(), i, "1")->getHash());
    const auto block = commitBlock();
    std::vector<Json> touching;
    const Json txs = service->committedBlockTransactions(block->getHash());
    for (const Json& view : txs.asArray()) {
        // The expected list is taken from the block's own view in block order, without the reward,
        // whose addresses are not watched. The notifications are then compared in that order.
        if (member(view, "senderAddress") == Json::quote(userKey().address())) touching.push_back(view);
    }
    ASSERT_EQ(touching.size(), 3u) << "the reward touches neither";
    for (const Json& view : touching) {
        const Json params = notification(*client);
        EXPECT_EQ(params.find("subscription")->asString(), both);
        EXPECT_EQ(member(params, "kind"), "\"addressActivity\"");
        EXPECT_EQ(params.find("result")->write(), Json::object({{"blockHeight", Json::number(block->getHeight())},
                                                                {"blockHash", Json::string(block->getHash())},
                                                                {"transaction", view}})
                                                      .write());
    }
    // One subscription watches both sides of these transfers, so a match per address would give
    // six notifications instead of three.
    EXPECT_FALSE(client->read(300ms)) << "sender and recipient both watched give one notification each";
}

TEST_P(RpcWebSocketTest, CancelledAndDroppedSubscriptionsStopReceiving) {
    auto stays = connect();
    auto leaves = connect();
    auto cancels = connect();
    subscribe(*stays, R"(["newBlocks"])");
    subscribe(*leaves, R"(["newBlocks"])");
    const std::string id = subscribe(*cancels, R"(["newBlocks"])");
    EXPECT_EQ(cancels->call(request("velmora_unsubscribe", "[\"" + id + "\"]")),
              R"({"jsonrpc":"2.0","id":1,"result":true})");
    // The commit follows without waiting for the close to be handled, so the push may meet a
    // connection that is just going away; the client that stays must get its block regardless.
    leaves->drop();
    const auto block = commitBlock();
    EXPECT_EQ(heightsOf(*stays, 1), std::vector<int64_t>{block->getHeight()});
    EXPECT_FALSE(cancels->read(300ms));
}

TEST_P(RpcWebSocketTest, AfterTheStopNothingIsPushedAndNoReplayRuns) {
    storeRows(20);
    auto client = connect();
    subscribe(*client, R"(["newBlocks"])");
    // Only the handler is stopped, the server goes on, so a subscribe is still answered. The
    // teardown calls shutdown once more, so it has to bear being repeated.
    handler->shutdown();
    handler->onBlockCommitted(BlockCommittedEvent{rows[20]});
    // Asks for a replay of rows that are in the store; the silence afterwards covers both this
    // replay and the block announced above.
    subscribe(*client, R"(["newBlocks",{"fromHeight":1}])");
    EXPECT_FALSE(client->read(300ms));
}

VELMORA_INSTANTIATE_DB_TEST(RpcWebSocketTest);

}  // namespace
}  // namespace velmora::test
