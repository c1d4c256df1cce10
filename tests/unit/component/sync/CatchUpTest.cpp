/*
 * Lets one node catch up from another's real chain, each over its own database and with no
 * sockets. Requests are recorded by a fake network; the test gets the answer from the source's own
 * request handler and passes it to the synchroniser. Pages are fetched from the newest epoch down
 * and staged, then committed upwards once they meet the local chain. The usual order is seedBoth,
 * growSource, build, know and start, then respond or fire. The synchroniser works on its own
 * thread, so helpers wait for it before a test looks at status, log lines or staged rows.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "service/block/BlockWorld.h"
#include "support/ledger/ScratchDatabase.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/DBChecker.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/component/sync/EpochCatchUp.h"
#include "velmora/component/sync/PageRequestTracker.h"
#include "velmora/component/sync/RequestRetryScheduler.h"
#include "velmora/component/sync/SyncSession.h"
#include "velmora/component/sync/VelmoraSynchronizer.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/network/handler/sync/EpochRequestHandler.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/TempBlockRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/TempBlockService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::test {
namespace {

// This node's own key. The tests never seed it as a producer, so it also serves as a peer whose
// answers must be ignored.
inline const TestKey& keyD() {
    static TestKey k(0x66);
    return k;
}

struct SentRequest {
    int64_t epoch;
    SyncMode mode;
    // Upper limit of the page, itself excluded; 0 asks for the top of the epoch. With 11 in epoch
    // 3 the answer is height 10 and the genesis at 9.
    int64_t before;
    std::string to;
};

// Records every epoch request with the peer it went to; each peer's byte counter is set by the test.
struct PageNetwork final : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) override {
        // Requests are sent from the synchroniser's worker while the test thread reads the lists,
        // so both go through the mutex.
        std::lock_guard lock(mutex);
        if (auto* r = dynamic_cast<const EpochRequestMessage*>(message.get())) {
            sent.push_back({r->getEpochIndex(), r->getSyncMode(), r->getBeforeHeight(), nodeInfo.getUid()});
        }
        if (auto* r = dynamic_cast<const BlockAvailabilityRequest*>(message.get())) asked.push_back(r->getHash());
    }
    int32_t getConnectionSize() const override { return 1; }
    int32_t networkSize() const override { return 1; }
    // An unknown peer and one stored as nullopt look the same: no connection to count bytes on.
    std::optional<int64_t> bytesReadFrom(const NodeInfo& nodeInfo) const override {
        std::lock_guard lock(mutex);
        auto it = bytes.find(nodeInfo.getUid());
        return it == bytes.end() ? std::nullopt : it->second;
    }
    // Moves the list out and leaves it empty, so each call shows just the requests since the
    // previous one.
    std::vector<SentRequest> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    mutable std::mutex mutex;
    std::vector<SentRequest> sent;
    std::vector<std::string> asked;  // hashes of availability requests
    std::map<std::string, std::optional<int64_t>> bytes;
};

// The loggers whose lines the tests compare; the fixture replaces them before a test and drops
// them afterwards.
const char* const kLoggers[] = {"VelmoraSynchronizer", "SyncSession", "BlockManager"};

// Node D catches up from node A: both start from the same genesis, each over its own database. A builds the chain
// the test needs and serves its pages as its request handler does; D runs the synchroniser with its catch-up.
class CatchUpTest : public BlockWorld {
protected:
    void SetUp() override {
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
        // Lines become "level|message", the form the expected strings have, such as "info|Velmora
        // is SYNCHRONIZED".
        sink->set_pattern("%l|%v");
        for (const char* name : kLoggers) {
            // Registering a name that is already taken throws in spdlog, so an older logger of
            // that name has to go first.
            spdlog::drop(name);
            auto logger = std::make_shared<spdlog::logger>(name, sink);
            logger->set_level(spdlog::level::debug);
            spdlog::register_logger(logger);
        }
        // Runs after the loggers are registered, so whatever it builds finds the capturing ones
        // when it asks for them by name.
        BlockWorld::SetUp();
        // A skip or fatal failure in the base does not end this function, so it is checked before
        // the second database is opened.
        if (IsSkipped() || HasFatalFailure()) return;
        second = ScratchDatabase::open(GetParam(), "cu");
        ASSERT_NE(second, nullptr);
        properties.setSyncExpiry(3'600'000);  // the retry timer never fires within a test: the test fires it
        served.setSyncBatchSize(2);           // several pages per epoch
    }
    // Takes things down against the order of building. Shutdown comes first because the worker may
    // still be using the objects below; the second ledger goes before the database it runs on, and
    // the handler before the base removes the source ledger. It also runs after a skip or before
    // build, where the pointers are empty and reset does nothing.
    void TearDown() override {
        if (sync) sync->shutdown();
        catchUp.reset();
        sync.reset();
        retry.reset();
        checker.reset();
        session.reset();
        temp.reset();
        repo.reset();
        addresses.reset();
        executor.reset();
        server.reset();
        other.reset();
        second.reset();
        BlockWorld::TearDown();
        for (const char* name : kLoggers) spdlog::drop(name);
    }
    void seedBoth(const std::vector<const TestKey*>& anchors) {
        ledger->seed(anchors);
        other = std::make_unique<Ledger>(second->db(), consensus, keyD(), dir / "d");
        // The clock is set before seeding so that both nodes create their genesis at the same
        // time; a different genesis would leave no common chain to reach.
        other->ctx.clock->setFixed(clock().nowMillis());
        other->seed(anchors);
    }
    // Needs the second ledger, so seedBoth comes first. It is a step of its own because several
    // tests grow the chain or change settings before the synchroniser exists.
    void build() {
        Ledger& d = *other;
        addresses = std::make_unique<AddressesHolder>(*d.ctx.nodeKeyHolder, properties, *d.ctx.clock);
        repo = std::make_unique<TempBlockRepo>(second->db());
        temp = std::make_unique<TempBlockService>(*repo);
        session = std::make_unique<SyncSession>(*temp, *d.ctx.mainBlockValidator, *d.ctx.blockManager);
        checker = std::make_unique<DBChecker>(*d.ctx.blockManager, *d.ctx.mainBlockValidator, *d.ctx.chainIntegrity,
                                              (dir / "d" / "config.json").string());
        retry = std::make_unique<RequestRetryScheduler>(properties);
        sync = std::make_unique<VelmoraSynchronizer>(VelmoraSynchronizer::Collaborators{
            d.ctx.consensus, *addresses, *d.ctx.blockManager, *d.ctx.txManager, network, *d.ctx.epochService, *retry,
            *checker, *d.ctx.nodeConfigurator, *session, *d.ctx.chainIntegrity, *temp, properties, *d.ctx.clock});
        catchUp = std::make_unique<EpochCatchUp>(
            EpochCatchUp::Collaborators{*sync, *d.ctx.blockManager, *d.ctx.epochService, network, *session,
                                        *d.ctx.chainIntegrity, d.ctx.consensus, *d.ctx.nodeConfigurator},
            7);
        // The two refer to each other: the catch-up takes the synchroniser in its constructor, so
        // the link back can only be set afterwards.
        sync->attachCatchUp(*catchUp);
        executor = std::make_unique<LedgerExecutor>(1, 4);
        // Works on the source's ledger and with `served`, so it cuts pages of two main blocks.
        server = std::make_unique<EpochRequestHandler>(*ledger->ctx.blockManager, *ledger->ctx.nodeKeyHolder, served,
                                                       clock(), *executor);
    }
    // Makes a producer reachable. No connection is opened; the port matters only because log lines
    // name the peer by it.
    void know(const TestKey& key, int32_t port) {
        addresses->addNodeInfo(NodeInfo(key.publicHex(), NetworkAddress("127.0.0.1", port)));
    }
    // Waits until the worker has run everything queued so far, by queueing a last task and waiting
    // for it. This relies on tasks running one after another in order. Calling it while the worker
    // is held by a test would block for ever.
    void drain() {
        std::promise<void> done;
        ASSERT_TRUE(sync->submit([&](std::stop_token) { done.set_value(); }));
        done.get_future().wait();
    }
    void onWorker(std::function<void()> fn) {
        // The task refers to `fn` by reference; that holds because drain returns only after the
        // task has run.
        ASSERT_TRUE(sync->submit([&](std::stop_token) { fn(); }));
        drain();
    }
    // The tip check's hand-over: PROCESSING, then the catch-up towards the genesis block.
    void start(const GenesisBlock& genesis) {
        sync->setStatus(SyncStatus::PROCESSING);
        onWorker([&] { catchUp->initSync(MessageUtil::ofBlock(genesis)); });
    }
    // `peer` is the key proven by the connection, apart from the sender named inside the message;
    // nullopt means an unproven connection.
    void respond(const EpochResponseMessage& answer, std::optional<std::string> peer) {
        sync->onEpochResponse(std::make_shared<EpochResponseMessage>(answer), std::move(peer));
        drain();
    }
    // The false flag says that the asked epoch does not exist at the sender.
    static EpochResponseMessage empty(const TestKey& from) {
        return EpochResponseMessage(from.publicHex(), false, {}, {});
    }
    // A's answer to the request.
    EpochResponseMessage page(const SentRequest& r) const {
        return server->answer(EpochRequestMessage(r.epoch, r.mode, r.before), std::nullopt);
    }
    // The answer with its main block `at` carrying another signature.
    static EpochResponseMessage forgedAt(EpochResponseMessage answer, std::size_t at, const std::string& signature) {
        auto blocks = answer.getMainBlocks();
        // Callers pass the signature of a different block: well formed, but not matching this one.
        // An index outside the page throws.
        blocks.at(at).setSignature(signature);
        answer.setMainBlocks(blocks);
        return answer;
    }
    // Does by hand what the retry timer would do at its expiry, then waits for the resulting step.
    void fire() {
        catchUp->expired();
        drain();
    }
    // Each block is created 15000 ms after the previous one on the source's clock.
    std::shared_ptr<MainBlock> commitNext() {
        clock().advance(15000);
        auto block = ledger->ctx.blockManager->createMainBlock();
        ledger->ctx.blockManager->add(block);
        return block;
    }
    // A's chain: `epochs` whole epochs of three main blocks each closed by the next epoch's genesis, then `more`.
    void growSource(int epochs, int more) {
        // The first genesis has height 1, so one epoch and three more give 2..4, genesis 5 and
        // 6..8; two epochs and three more give geneses at 5 and 9 and a tip at 12.
        for (int e = 0; e < epochs; ++e) {
            for (int i = 0; i < 3; ++i) commitNext();
            clock().advance(15000);
            ledger->ctx.blockManager->add(ledger->ctx.blockManager->createGenesisBlock());
        }
        for (int i = 0; i < more; ++i) commitNext();
        // Brings this node's clock up to the source's, since it would otherwise meet blocks dated
        // after its own time.
        other->ctx.clock->setFixed(clock().nowMillis());
    }
    // Answers every request with A's page until none is outstanding.
    int serveAll() {
        // Returns the number of pages answered. The limit of 100 ends the loop if the walk keeps
        // asking without getting anywhere.
        int pages = 0;
        for (auto sent = network.taken(); !sent.empty() && pages < 100; sent = network.taken()) {
            // The walk keeps a single new request per answer here; a second one would show up as a
            // failure.
            EXPECT_EQ(sent.size(), 1u);
            respond(page(sent.back()), keyA().publicHex());
            ++pages;
        }
        return pages;
    }
    std::vector<std::string> lines() {
        // The sink keeps the newest 4096 lines, and the formatted text still has its line end,
        // which is stripped so that whole lines can be compared.
        auto out = sink->last_formatted();
        for (auto& l : out) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return out;
    }
    int count(const std::string& line) {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    bool logged(const std::string& line) { return count(line) > 0; }
    bool loggedPrefix(const std::string& prefix) {
        for (const auto& l : lines()) {
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // Gives the registered loggers a new sink instead of replacing them, so objects that already
    // hold a logger write to the new one.
    void resetLog() {
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
        sink->set_pattern("%l|%v");
        for (const char* name : kLoggers) {
            if (auto logger = spdlog::get(name)) {
                logger->sinks().clear();
                logger->sinks().push_back(sink);
            }
        }
    }
    // A's whole chain above height 1, full blocks as received by a peer.
    std::vector<std::shared_ptr<Block>> sourceChain() {
        BlockManager& a = *ledger->ctx.blockManager;
        std::vector<std::shared_ptr<Block>> out;
        for (int64_t e = 1; e <= a.lastGenesisBlock()->getEpochIndex(); ++e) {
            // The first epoch's genesis is left out because both nodes already have it. Turning
            // blocks into messages and back gives separate objects, which a test may alter without
            // touching the source.
            if (e > 1) out.push_back(MessageUtil::ofMessage(MessageUtil::ofBlock(*a.findGenesisBlockByEpochIndex(e))));
            for (const auto& b : a.mainBlocksByEpochIndex(e, SyncMode::FULL)) {
                out.push_back(MessageUtil::ofMessage(MessageUtil::ofBlock(*b)));
            }
        }
        // Staging and adding expect ascending heights, whatever order the epoch query returned.
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x->getHeight() < y->getHeight(); });
        return out;
    }
    // Sorted hashes of all account, promoter and token states, so two ledgers compare equal when
    // their states match, whatever order they are read in.
    static std::vector<std::string> stateHashes(Ledger& l) {
        StateManager& states = *l.ctx.stateManager;
        std::vector<std::string> out;
        for (const auto& s : states.allAccountStates()) out.push_back(s->getHash());
        for (const auto& s : states.allPromoterStates()) out.push_back(s->getHash());
        for (const auto& s : states.allTokenStates()) out.push_back(s->getHash());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::shared_ptr<const Block> tipOf(Ledger& l) { return l.ctx.blockManager->lastBlock(); }

    NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    // The source's settings, kept apart from `properties` so that the small page size applies to
    // the serving side only.
    NodeProperties served = NodeProperties::fromSettings(Settings::load({}, {}));
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    // Not renewed by TearDown and SetUp. A test that restarts the fixture in a loop must have
    // taken its requests before the next round.
    PageNetwork network;
    std::unique_ptr<ScratchDatabase> second;
    std::unique_ptr<Ledger> other;
    std::unique_ptr<AddressesHolder> addresses;
    std::unique_ptr<TempBlockRepo> repo;
    std::unique_ptr<TempBlockService> temp;
    std::unique_ptr<SyncSession> session;
    std::unique_ptr<DBChecker> checker;
    std::unique_ptr<RequestRetryScheduler> retry;
    std::unique_ptr<VelmoraSynchronizer> sync;
    std::unique_ptr<EpochCatchUp> catchUp;
    std::unique_ptr<LedgerExecutor> executor;
    std::unique_ptr<EpochRequestHandler> server;
};

// ---- the page tracker

TEST(PageRequestTrackerTest, APageStillArrivingIsWaitedForAtMostTwelvePeriods) {
    const NodeInfo peer("k", NetworkAddress("127.0.0.1", 7001));
    // A page counts as still arriving when the peer's byte counter grew by at least 4096 since the
    // last reading: 100 to 4195 is 4095 and fails. Each check becomes the new base, so 5000 passes
    // and 5100 after it does not. A missing reading at either end, or a counter that falls, means
    // no progress.
    const struct {
        const char* name;
        std::optional<int64_t> atSend;
        std::vector<std::optional<int64_t>> checks;
        std::vector<bool> streaming;
    } cases[] = {
        {"no connection at the send", std::nullopt, {5000}, {false}},
        {"the connection went away", 0, {std::nullopt}, {false}},
        {"too little progress", 100, {4195}, {false}},
        {"enough, then too little", 0, {5000, 5100}, {true, false}},
        {"a counter that went back", 10000, {20000, 50}, {true, false}},
        {"twelve extensions at most",
         0,
         {4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768, 36864, 40960, 45056, 49152, 53248},
         {true, true, true, true, true, true, true, true, true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        PageRequestTracker tracker;
        tracker.sent(peer, c.atSend);
        // Both lists are read with one index, so they have to be equally long.
        ASSERT_EQ(c.checks.size(), c.streaming.size()) << c.name;
        for (std::size_t i = 0; i < c.checks.size(); ++i) {
            EXPECT_EQ(tracker.stillStreaming(c.checks[i]), c.streaming[i]) << c.name << " check " << i;
        }
    }
    PageRequestTracker tracker;
    tracker.sent(peer, 0);
    for (int i = 0; i < 13; ++i) tracker.stillStreaming(4096 * (i + 1));
    // The thirteenth check had enough progress and was still refused, yet it counts as a period
    // waited.
    EXPECT_EQ(tracker.waitedPeriods(), 13);
    EXPECT_EQ(tracker.target()->getUid(), "k");
    // A new request starts the count from zero, even to the same peer.
    tracker.sent(peer, 1);
    EXPECT_EQ(tracker.waitedPeriods(), 0);
    tracker.clear();
    EXPECT_FALSE(tracker.target().has_value());
    EXPECT_FALSE(tracker.stillStreaming(100000));  // nothing outstanding
}

// ---- requests, the choice of producers, empty answers

TEST_P(CatchUpTest, RequestsGoOnlyToKnownProducersStartingAtTheTopOfThePeersNewestEpoch) {
    // Three producers, none known as a peer yet; later A and C become known while B stays
    // unreachable.
    seedBoth({&keyA(), &keyB(), &keyC()});
    build();
    const auto own = other->ctx.blockManager->lastGenesisBlock();

    // None of the producers is a known peer: a warning and no message.
    start(*own);
    EXPECT_TRUE(network.taken().empty());
    EXPECT_TRUE(logged("warning|No promoter peer reachable to request epoch #1; will retry"));
    // The retry stays armed although nothing was sent, so the node tries again once a producer is
    // known.
    EXPECT_TRUE(sync->retryArmed());

    know(keyA(), 7001);
    know(keyC(), 7003);
    std::set<std::string> asked;
    // Enough rounds to see both reachable producers: with even odds, one of them would be missed
    // about once in 8 million runs.
    for (int i = 0; i < 24; ++i) {
        // Ends the previous session, so that each start opens a new one and sends its own first
        // request.
        onWorker([&] { session->clear(); });
        start(*own);
        const auto sent = network.taken();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].epoch, 1);
        EXPECT_EQ(sent[0].before, 0);
        EXPECT_EQ(sent[0].mode, SyncMode::FULL);
        asked.insert(sent[0].to);
    }
    EXPECT_EQ(asked, (std::set<std::string>{keyA().publicHex(), keyC().publicHex()}));
    EXPECT_TRUE(loggedPrefix("info|Catch-up session from tip #1: peer genesis #1 (epoch #1), local genesis #1"));
}

// Follows the count of empty answers through a change of producer, a reset by a good page and the
// limit of twenty. The count belongs to the round and not to a single peer.
TEST_P(CatchUpTest, EmptyAnswersAskAnotherProducerAndTheTwentiethInARowEndsTheRound) {
    seedBoth({&keyA(), &keyB(), &keyC()});
    build();
    const auto own = other->ctx.blockManager->lastGenesisBlock();
    know(keyA(), 7001);
    know(keyC(), 7003);
    start(*own);
    auto first = network.taken();
    ASSERT_EQ(first.size(), 1u);
    // The answering producer is left out; B is no known peer, so the other known one is asked.
    std::string asked = first[0].to;
    for (int i = 0; i < 4; ++i) {
        const TestKey& from = asked == keyA().publicHex() ? keyA() : keyC();
        respond(empty(from), from.publicHex());
        const auto next = network.taken();
        ASSERT_EQ(next.size(), 1u);
        // The producer that just answered empty is not asked again while another one is reachable.
        EXPECT_NE(next[0].to, asked);
        asked = next[0].to;
    }
    EXPECT_EQ(catchUp->emptyAnswers(), 4);

    // An answer whose epoch does not exist is empty whatever it carries.
    EpochResponseMessage carrying(keyA().publicHex(), false, MessageUtil::ofBlock(*own), {});
    // Fifteen more empty answers bring the count from 4 to 19, one short of the limit.
    for (int i = 4; i < 19; ++i) respond(carrying, keyA().publicHex());
    EXPECT_EQ(catchUp->emptyAnswers(), 19);
    // The genesis carried in those answers was not staged: the flag decides, not the contents.
    EXPECT_EQ(temp->count(), 0);

    // A staged page resets the count; here it reaches the local chain at once and the round ends synchronised.
    respond(EpochResponseMessage(keyA().publicHex(), true, MessageUtil::ofBlock(*own), {}), keyA().publicHex());
    EXPECT_EQ(catchUp->emptyAnswers(), 0);
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
    EXPECT_TRUE(logged("debug|Velmora is SYNCHRONIZED (no new blocks)"));
    EXPECT_FALSE(session->isActive());

    start(*own);
    // The count began again at zero, so nineteen answers still leave the round running and only
    // the twentieth ends it.
    for (int i = 0; i < 19; ++i) respond(empty(keyC()), keyC().publicHex());
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    respond(empty(keyC()), keyC().publicHex());
    EXPECT_TRUE(logged("warning|Epoch #1: 20 empty answers in a row (last from " + keyC().publicHex().substr(0, 10) +
                       ") \u2014 failing this sync round"));
    EXPECT_EQ(sync->getStatus(), SyncStatus::NOT_SYNCHRONIZED);
    EXPECT_EQ(catchUp->emptyAnswers(), 0);
    // A failed round also stops the retry timer; otherwise it would go on asking on behalf of a
    // round that has ended.
    EXPECT_FALSE(sync->retryArmed());
}

TEST_P(CatchUpTest, WithOnlyTheAnsweringProducerKnownItIsAskedAgain) {
    seedBoth({&keyA(), &keyB(), &keyC()});
    build();
    know(keyA(), 7001);
    start(*other->ctx.blockManager->lastGenesisBlock());
    ASSERT_EQ(network.taken().size(), 1u);
    // Leaving out the answering producer would leave nobody to ask, so it is chosen again instead
    // of the walk stopping.
    respond(empty(keyA()), keyA().publicHex());
    const auto next = network.taken();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].to, keyA().publicHex());
}

// An answer counts only if the proven key belongs to a producer and a session is running.
// Otherwise neither the empty count nor the outstanding request may change, or an outsider could
// steer the walk.
TEST_P(CatchUpTest, AnswersFromOutsideTheProducersOrAfterTheRoundChangeNothing) {
    seedBoth({&keyA(), &keyB(), &keyC()});
    build();
    know(keyA(), 7001);
    const auto own = other->ctx.blockManager->lastGenesisBlock();
    start(*own);
    ASSERT_EQ(network.taken().size(), 1u);
    const struct {
        const char* name;
        std::optional<std::string> peer;
        std::string warning;
    } cases[] = {
        {"a peer that is no producer", keyD().publicHex(),
         "warning|Ignoring epoch response from " + keyD().publicHex().substr(0, 10) + ": not an active promoter"},
        {"an unproven connection", std::nullopt,
         "warning|Ignoring epoch response from an unauthenticated channel: not an active promoter"},
    };
    for (const auto& c : cases) {
        // The message claims to come from A; only the proven key counts.
        respond(empty(keyA()), c.peer);
        EXPECT_TRUE(logged(c.warning)) << c.name;
        EXPECT_EQ(catchUp->emptyAnswers(), 0) << c.name;
        EXPECT_TRUE(network.taken().empty()) << c.name;
        // The retry and the recorded target stay, so the producer that was asked can still answer.
        EXPECT_TRUE(sync->retryArmed()) << c.name;
        EXPECT_TRUE(catchUp->pageRequest().target().has_value()) << c.name;
    }

    // Ends the round. The next answer is well formed and from a producer, and still nothing is
    // staged, asked for or changed in status.
    onWorker([&] { sync->syncFailed(); });
    respond(EpochResponseMessage(keyA().publicHex(), true, MessageUtil::ofBlock(*own), {}), keyA().publicHex());
    EXPECT_EQ(sync->getStatus(), SyncStatus::NOT_SYNCHRONIZED);
    EXPECT_EQ(temp->count(), 0);
    EXPECT_TRUE(network.taken().empty());
}

// An answer the walk would ignore is let go on the network thread: a flood of them, each up to a whole frame, never
// piles up in the worker's queue while the worker is busy.
TEST_P(CatchUpTest, AnswersTheWalkWouldIgnoreAreNotHeldForTheWorker) {
    seedBoth({&keyA(), &keyB(), &keyC()});
    build();
    know(keyA(), 7001);
    const auto own = other->ctx.blockManager->lastGenesisBlock();
    // Holds the worker until `release`, then reports whether the answer offered meanwhile was still held.
    const auto heldWhileBusy = [&](std::optional<std::string> peer) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        EXPECT_TRUE(sync->submit([released](std::stop_token) { released.wait(); }));
        auto answer = std::make_shared<EpochResponseMessage>(empty(keyA()));
        // Watches the answer without keeping it alive, so it expires once nobody else holds the
        // message.
        const std::weak_ptr<EpochResponseMessage> watch = answer;
        // The answer is moved in: a copy left here would keep the message alive and make each case
        // look held.
        sync->onEpochResponse(std::move(answer), std::move(peer));
        const bool held = !watch.expired();
        // The worker has to be let go before drain, which would otherwise wait for ever behind the
        // blocked task.
        release.set_value();
        drain();
        return held;
    };
    EXPECT_FALSE(heldWhileBusy(keyA().publicHex())) << "no session";
    start(*own);
    ASSERT_EQ(network.taken().size(), 1u);
    EXPECT_FALSE(heldWhileBusy(keyD().publicHex())) << "a peer that is no producer";
    EXPECT_FALSE(heldWhileBusy(std::nullopt)) << "an unproven connection";
    EXPECT_TRUE(logged("warning|Ignoring epoch response from " + keyD().publicHex().substr(0, 10) +
                       ": not an active promoter"));
    EXPECT_EQ(catchUp->emptyAnswers(), 0);
    // The counterpart to the dropped ones: this answer waits in the queue and is counted as empty
    // once the worker is free.
    EXPECT_TRUE(heldWhileBusy(keyA().publicHex())) << "a producer's answer during the session";
    EXPECT_EQ(catchUp->emptyAnswers(), 1);
}

TEST_P(CatchUpTest, APeerGenesisBelowTheOwnStartsNoSessionAndTheTipCheckRunsOnItsOwnClock) {
    seedBoth({&keyA()});
    build();
    know(keyA(), 7001);
    // Taken while this node is still in epoch 1, to be announced later as the peer's outdated
    // genesis.
    const auto first = other->ctx.blockManager->lastGenesisBlock();
    // D has moved on to epoch 2 on its own; the peer still announces epoch 1.
    for (int i = 0; i < 3; ++i) {
        commitNext();
    }
    clock().advance(15000);
    ledger->ctx.blockManager->add(ledger->ctx.blockManager->createGenesisBlock());
    other->ctx.clock->setFixed(clock().nowMillis());
    // The source's blocks 2..4 and the genesis at 5 are added directly, without a catch-up.
    for (const auto& b : sourceChain()) other->ctx.blockManager->add(b);
    ASSERT_EQ(other->ctx.blockManager->lastGenesisBlock()->getHeight(), 5);

    // Height 1 lies below the own genesis at 5, so there is nothing to fetch.
    start(*first);
    EXPECT_FALSE(session->isActive());
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    EXPECT_TRUE(network.taken().empty());  // the armed retry sends the next wave, not the answer
    EXPECT_TRUE(sync->retryArmed());
    EXPECT_EQ(sync->tipCheckWatch().retries(), 0);
    // The watch starts afresh at the present time with no retries, instead of going on with an
    // earlier count.
    EXPECT_EQ(sync->tipCheckWatch().startedAt(), other->ctx.clock->nowMillis());
}

TEST_P(CatchUpTest, ExpiriesThatPileUpBehindABusyWorkerRunOnce) {
    seedBoth({&keyA()});
    build();
    know(keyA(), 7001);
    start(*other->ctx.blockManager->lastGenesisBlock());
    ASSERT_EQ(network.taken().size(), 1u);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Keeps the worker busy so that the expiries below can only queue up.
    ASSERT_TRUE(sync->submit([released](std::stop_token) { released.wait(); }));
    // Three expiries, but one step and so one request: those that come while one is waiting add
    // nothing.
    for (int i = 0; i < 3; ++i) catchUp->expired();
    release.set_value();
    drain();
    EXPECT_EQ(network.taken().size(), 1u);
    // A flag that stayed set would swallow each later expiry and end the retries for good.
    catchUp->expired();  // the flag is clear again once the step started
    drain();
    EXPECT_EQ(network.taken().size(), 1u);
}

// Without a session an expiry sends no page request. While processing it asks about the
// availability of the newest genesis; in the other two states it sends nothing.
TEST_P(CatchUpTest, AnExpiryWithoutASessionAsksAboutTheNewestEpochOnlyWhileProcessing) {
    seedBoth({&keyA()});
    build();
    know(keyA(), 7001);
    const std::string genesis = other->ctx.blockManager->lastGenesisBlock()->getHash();
    const struct {
        SyncStatus status;
        std::vector<std::string> asked;
    } cases[] = {
        {SyncStatus::PROCESSING, {genesis}},
        {SyncStatus::SYNCHRONIZED, {}},
        {SyncStatus::NOT_SYNCHRONIZED, {}},
    };
    for (const auto& c : cases) {
        sync->setStatus(c.status);
        fire();
        std::lock_guard lock(network.mutex);
        // Taking the list empties it as well, so each status is judged by its own requests.
        EXPECT_EQ(std::exchange(network.asked, {}), c.asked) << toString(c.status);
        EXPECT_TRUE(network.sent.empty()) << toString(c.status);
    }
}

// ---- pages that do not come, stale and rejected pages

TEST_P(CatchUpTest, AnUnansweredPageIsAskedForAgainUnlessItIsStillArriving) {
    seedBoth({&keyA()});
    // One closed epoch and two more blocks, so the peer's newest genesis is above the local one
    // and a session starts.
    growSource(1, 2);
    build();
    know(keyA(), 7001);
    // The last reading of each case is the one that ends the waiting; those before it show enough
    // progress to be granted another period.
    const struct {
        const char* name;
        std::vector<std::optional<int64_t>> counters;  // the asked connection's byte total at each expiry
        std::string info;
    } cases[] = {
        {"no connection",
         {std::nullopt},
         "info|Page from 7001 not received after 1 period(s) \u2014 asking another promoter"},
        {"arriving, then stalled",
         {5000, 5100},
         "info|Page from 7001 not received after 2 period(s) \u2014 asking another promoter"},
        {"arriving for longer than the extensions last",
         {4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768, 36864, 40960, 45056, 49152, 53248},
         "info|Page from 7001 not received after 14 period(s) \u2014 asking another promoter"},
    };
    for (const auto& c : cases) {
        onWorker([&] { session->clear(); });
        // The counter's value at the moment of sending, the base for the first check.
        network.bytes[keyA().publicHex()] = 0;
        start(*ledger->ctx.blockManager->lastGenesisBlock());
        const auto sent = network.taken();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        for (std::size_t i = 0; i + 1 < c.counters.size(); ++i) {
            network.bytes[keyA().publicHex()] = c.counters[i];
            fire();
            // While the page is arriving no second request goes out, since it would fetch the same
            // blocks twice.
            EXPECT_TRUE(network.taken().empty()) << c.name << " period " << i;
        }
        EXPECT_EQ(count("debug|Page from 7001 still streaming \u2014 not re-requesting yet"),
                  static_cast<int>(c.counters.size()) - 1)
            << c.name;
        network.bytes[keyA().publicHex()] = c.counters.back();
        fire();
        EXPECT_TRUE(logged(c.info)) << c.name;
        const auto again = network.taken();
        ASSERT_EQ(again.size(), 1u) << c.name;
        // The repeated request names the same page; an expiry moves the walk neither up nor down.
        EXPECT_EQ(again[0].epoch, sent[0].epoch) << c.name;
        EXPECT_EQ(again[0].before, sent[0].before) << c.name;
        resetLog();
    }
}

// Contrasts a page that is merely old with one that fails its check: the first is passed over and
// the request stays open, the second is asked for again at once. A page asked for ahead must not
// be staged while the one above it is missing.
TEST_P(CatchUpTest, AStalePageLeavesTheRequestOutstandingAndARejectedOneIsLoggedWithItsRange) {
    seedBoth({&keyA()});
    growSource(2, 3);  // epoch 3 holds 10..12 above its genesis at 9
    build();
    know(keyA(), 7001);
    start(*ledger->ctx.blockManager->lastGenesisBlock());
    auto sent = network.taken();
    ASSERT_EQ(sent.size(), 1u);
    const EpochResponseMessage top = page(sent[0]);  // 11..12
    respond(top, keyA().publicHex());
    sent = network.taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].epoch, 3);
    // The page of 11..12 is staged, so the next one ends below 11.
    EXPECT_EQ(sent[0].before, 11);

    // The same page again. It brings nothing new, so neither a request nor a change of target
    // follows.
    respond(top, keyA().publicHex());  // already staged
    EXPECT_TRUE(network.taken().empty());
    EXPECT_TRUE(sync->retryArmed());
    EXPECT_EQ(catchUp->pageRequest().target()->getUid(), keyA().publicHex());
    fire();
    const auto again = network.taken();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].epoch, 3);
    EXPECT_EQ(again[0].before, 11);

    // The page below with one block forged: the genesis block comes first in the logged range.
    const EpochResponseMessage below = page(again[0]);  // genesis 9, then 10
    ASSERT_TRUE(below.getGenesisBlock().has_value());
    ASSERT_EQ(below.getMainBlocks().size(), 1u);
    // Height 10 gets the signature of 11, which has the right form but belongs to another block.
    respond(forgedAt(below, 0, top.getMainBlocks()[0].getSignature()), keyA().publicHex());
    EXPECT_TRUE(logged("warning|Epoch #3 page (9..10) rejected, requesting another node..."));
    // The page below was asked for as the forged one came, before its check; then the refused page again, from A:
    // the only producer.
    const auto afterRejection = network.taken();
    ASSERT_EQ(afterRejection.size(), 2u);
    // The refused page held the genesis of epoch 3, so the page below it begins at the top of
    // epoch 2, hence 0.
    EXPECT_EQ(afterRejection[0].epoch, 2);
    EXPECT_EQ(afterRejection[0].before, 0);
    EXPECT_EQ(afterRejection[1].epoch, 3);
    EXPECT_EQ(afterRejection[1].before, 11);
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);

    // The answer to the page asked for below the refused one is dropped: nothing is staged, refused or asked for.
    const int64_t staged = temp->count();
    resetLog();
    // Staging this page would leave a gap at 9..10, between it and the staged 11..12.
    respond(page(afterRejection[0]), keyA().publicHex());
    EXPECT_EQ(temp->count(), staged);
    EXPECT_FALSE(loggedPrefix("warning|"));
    EXPECT_TRUE(network.taken().empty());
    EXPECT_EQ(catchUp->pageRequest().target()->getUid(), keyA().publicHex());

    // The true page then walks on: its answer comes with the request for the page below it, which is the next.
    respond(page(afterRejection[1]), keyA().publicHex());
    EXPECT_GE(serveAll(), 1);
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
    // Equal tip hashes show that the forged page left no trace in the chain.
    EXPECT_EQ(tipOf(*other)->getHash(), tipOf(*ledger)->getHash());
}

// With the page in hand asked for twice more and unanswered, the page below is not asked for ahead of its check
// (a producer drops what exceeds two pages of a connection at a time): a refused page leads to its own request
// alone.
TEST_P(CatchUpTest, NoPageIsAskedForAheadWhileTwoRequestsAreUnanswered) {
    seedBoth({&keyA()});
    growSource(2, 3);  // epoch 3 holds 10..12 above its genesis at 9
    build();
    know(keyA(), 7001);
    start(*ledger->ctx.blockManager->lastGenesisBlock());
    fire();  // no connection to A: asked for again at each expiry
    fire();
    // The first request and one for each of the two expiries, all for the same page; so any of
    // them gives the answer used below.
    const auto sent = network.taken();
    ASSERT_EQ(sent.size(), 3u);
    const EpochResponseMessage answer = page(sent[0]);  // 11..12
    ASSERT_EQ(answer.getMainBlocks().size(), 2u);
    // Height 12 gets the signature of 11, so the very first page of the walk is refused.
    respond(forgedAt(answer, 1, answer.getMainBlocks()[0].getSignature()), keyA().publicHex());
    EXPECT_TRUE(logged("warning|Epoch #3 page (11..12) rejected, requesting another node..."));
    const auto afterRejection = network.taken();
    // Compare the test above, where a refusal left two requests: here only the refused page is
    // asked for again, from the top of epoch 3.
    ASSERT_EQ(afterRejection.size(), 1u);
    EXPECT_EQ(afterRejection[0].epoch, 3);
    EXPECT_EQ(afterRejection[0].before, 0);

    // The true page is staged and the walk goes on below it.
    respond(page(sent[1]), keyA().publicHex());
    const auto ahead = network.taken();
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_EQ(ahead[0].epoch, 3);
    // The staged page starts at 11, so the next one is asked for below that height.
    EXPECT_EQ(ahead[0].before, 11);
}

// ---- a whole catch-up and its commit

TEST_P(CatchUpTest, ACatchUpWalksDownToTheLocalChainAndCommitsWhatItFetched) {
    // The full and light settings must lead to the same result; only the warning tells them apart.
    const struct {
        const char* name;
        SyncMode configured;
    } cases[] = {{"full node", SyncMode::FULL}, {"light node", SyncMode::LIGHT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the fixture, so each case has fresh databases and ledgers. Both calls are
        // needed because the framework itself set up only once.
        TearDown();
        SetUp();
        seedBoth({&keyA()});
        other->pendTransfer(userKey(), 2, "1.5");  // above the two transfers A confirms
        other->ctx.nodeConfigurator->setMode(c.configured);
        growSource(2, 2);
        // Transfers 0 and 1 are confirmed by the source's next block, while this node holds number
        // 2 in its own pool.
        for (int i = 0; i < 2; ++i) ledger->pendTransfer(userKey(), i, "2.5");
        commitNext();  // a block with transfers at the top
        build();
        know(keyA(), 7001);
        catchUp->announceMode();
        EXPECT_EQ(logged("warning|Sync mode LIGHT: a catch-up asks for, checks and commits FULL pages all the same"),
                  c.configured == SyncMode::LIGHT);
        start(*ledger->ctx.blockManager->lastGenesisBlock());
        // Three epochs of three main blocks, two to a page, take about two pages each; the bound
        // is looser than that.
        EXPECT_GE(serveAll(), 5);

        EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
        EXPECT_EQ(tipOf(*other)->getHash(), tipOf(*ledger)->getHash());
        // The tip alone would not show a wrongly applied block body, so the resulting states are
        // compared as well.
        EXPECT_EQ(stateHashes(*other), stateHashes(*ledger));
        // Committed blocks leave the staging table, so a later round starts with an empty one.
        EXPECT_EQ(temp->count(), 0);
        EXPECT_FALSE(session->isActive());
        EXPECT_FALSE(sync->retryArmed());
        EXPECT_TRUE(logged("info|Velmora is SYNCHRONIZED"));
        const int64_t top = tipOf(*ledger)->getHeight();
        // Windows of the epoch height plus one, then of the epoch height: 2..5, 6..8, 9..11, 12..14.
        EXPECT_TRUE(logged("info|Blocks saved till 2 from 5"));
        EXPECT_TRUE(logged("info|Blocks saved till 6 from 8"));
        EXPECT_TRUE(logged("info|Blocks saved till " + std::to_string(top) + " from " + std::to_string(top)));
        // The pending pool stays whatever the configured mode.
        EXPECT_EQ(other->ctx.txManager->expectedNonce(userKey().address()), 3);
    }
}

// A window holding more staged blocks than the commit reads back at once: every block is committed once, in height
// order, and logged against the highest staged height of the window.
TEST_P(CatchUpTest, AWindowLargerThanOneReadBackIsCommittedInHeightOrder) {
    // That makes 2 * READ_BACK_BLOCKS + 3 blocks: two full reads and a rest of three.
    const int64_t top = 2 * EpochCatchUp::READ_BACK_BLOCKS + 4;  // blocks 2..top, all in the first epoch
    // An epoch longer than the chain keeps all blocks in one window. It is set before seeding, as
    // both ledgers share these settings.
    consensus.setEpochHeight(top + 5);
    seedBoth({&keyA()});
    for (int64_t h = 2; h <= top; ++h) commitNext();
    other->ctx.clock->setFixed(clock().nowMillis());
    build();
    know(keyA(), 7001);
    start(*ledger->ctx.blockManager->lastGenesisBlock());
    EXPECT_GE(serveAll(), 2);
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
    EXPECT_EQ(tipOf(*other)->getHash(), tipOf(*ledger)->getHash());
    EXPECT_EQ(stateHashes(*other), stateHashes(*ledger));
    std::vector<std::string> saved;
    for (const auto& line : lines()) {
        if (line.rfind("info|Blocks saved till ", 0) == 0) saved.push_back(line);
    }
    std::vector<std::string> expected;
    for (int64_t h = 2; h <= top; ++h) {
        expected.push_back("info|Blocks saved till " + std::to_string(h) + " from " + std::to_string(top));
    }
    // Comparing the whole list catches a block that is missing, committed twice or out of order
    // where two reads meet.
    EXPECT_EQ(saved, expected);
}

// Stages blocks directly and runs only the commit. Blocks 2..5 form the first window and 6..8 the
// second. With height 7 forged, what was committed up to 6 stays, the round fails and the staged
// rest is thrown away.
TEST_P(CatchUpTest, TheCommitGoesWindowByWindowAndKeepsWhatItCommittedBeforeARefusal) {
    const struct {
        const char* name;
        std::optional<int64_t> forgedAt;
        int64_t tipAfter;
        SyncStatus status;
        std::vector<std::string> logged;
    } cases[] = {
        {"every block taken",
         std::nullopt,
         8,
         SyncStatus::SYNCHRONIZED,
         {"info|Blocks saved till 2 from 5", "info|Blocks saved till 5 from 5", "info|Blocks saved till 8 from 8",
          "info|Velmora is SYNCHRONIZED"}},
        {"a refused block",
         7,
         6,
         SyncStatus::NOT_SYNCHRONIZED,
         {"info|Blocks saved till 6 from 8", "error|Sync is FAILED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        seedBoth({&keyA()});
        growSource(1, 3);  // 2..4, genesis 5, 6..8
        build();
        std::vector<std::shared_ptr<Block>> staged = sourceChain();
        ASSERT_EQ(staged.size(), 7u);
        // The list begins at height 2, so height 7 is at index 5.
        if (c.forgedAt) staged[*c.forgedAt - 2]->setSignature(staged[0]->getSignature());
        // Goes around the check a fetched page gets, so the forged block first meets a check at
        // the commit.
        temp->save(SyncSession::createTemporaryBlocks(staged));
        sync->setStatus(SyncStatus::PROCESSING);
        onWorker([&] { catchUp->saveBlocks(); });
        EXPECT_EQ(tipOf(*other)->getHeight(), c.tipAfter);
        EXPECT_EQ(sync->getStatus(), c.status);
        // Staging is empty after a failure too, so the refused block is not tried again in the
        // next round.
        EXPECT_EQ(temp->count(), 0);
        for (const auto& line : c.logged) EXPECT_TRUE(logged(line)) << line;
        EXPECT_EQ(loggedPrefix("error|Save block is failed: "), c.forgedAt.has_value());
        if (c.forgedAt) {
            // No progress line may claim the refused height.
            EXPECT_FALSE(logged("info|Blocks saved till 7 from 8"));
        }
    }
}

// Stopping is not a failure: no block is committed, the three staged rows remain and the status is
// left as it was.
TEST_P(CatchUpTest, AShutdownPausesTheCommitBeforeTheNextBlockAndKeepsTheStagedRows) {
    seedBoth({&keyA()});
    growSource(0, 3);
    build();
    const std::vector<std::shared_ptr<Block>> staged = sourceChain();
    temp->save(SyncSession::createTemporaryBlocks(staged));
    sync->setStatus(SyncStatus::PROCESSING);
    sync->shutdown();
    // Called on the test's own thread, since a task submitted after the shutdown would have no
    // worker to run it.
    catchUp->saveBlocks();  // the worker has ended; the stop flag is set
    EXPECT_TRUE(logged("info|Stopping \u2014 commit loop paused at tip #1"));
    EXPECT_EQ(tipOf(*other)->getHeight(), 1);
    EXPECT_EQ(temp->count(), 3);
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
}

TEST_P(CatchUpTest, ACommitBelowALiveBlockSeenAheadStartsAnotherTipCheck) {
    seedBoth({&keyA()});
    growSource(0, 2);
    build();
    know(keyA(), 7001);
    // Pretends that a live block at height 50 was seen, far above the source's tip at 3.
    sync->catchUpPolicy().sawBlockAhead(50);
    start(*ledger->ctx.blockManager->lastGenesisBlock());
    serveAll();
    EXPECT_TRUE(logged("info|Tip #3 is still below a live block this node saw \u2014 another catch-up round"));
    // The new tip check holds the status and asks for the new tip.
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    // The mark stays, because a tip at 3 has not reached it.
    EXPECT_EQ(sync->catchUpPolicy().seenAhead(), 50);
}

// Runs the fixture's tests once per database the macro supplies; the page tracker test needs none
// and runs once.
VELMORA_INSTANTIATE_DB_TEST(CatchUpTest);

}  // namespace
}  // namespace velmora::test
