/*
 * Drives a synchronizer on a seeded ledger and a database-backed store of staged blocks, with a
 * recording network and, where a test needs one, recording catch-up steps. A test seeds its chain,
 * calls build(), then hands in answers, retries or boot checks. Submitted steps run one after
 * another on the synchronizer's worker, so a test calls drain() before it reads what they did.
 * Outcomes are read from the status, the requests sent, the staged rows, the corruption latch and
 * the exact log lines kept in a ring buffer. The later tests work on the session and the marker
 * path directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "service/block/BlockWorld.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/DBChecker.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/component/sync/CatchUpSteps.h"
#include "velmora/component/sync/RequestRetryScheduler.h"
#include "velmora/component/sync/SyncSession.h"
#include "velmora/component/sync/VelmoraSynchronizer.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/TempBlockRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/TempBlockService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SerializationUtils.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::test {
namespace {

// Records every availability request with the peer it went to.
struct RecordingNetwork final : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    // Runs on the synchronizer's worker while the test thread calls taken(), hence the lock.
    // Messages of another type make the cast yield null and are left out, so a test can compare
    // the recorded pairs of asked hash and peer uid exactly.
    void sendToAddress(std::shared_ptr<const Message> message, const NodeInfo& nodeInfo) override {
        std::lock_guard lock(mutex);
        if (auto* request = dynamic_cast<const BlockAvailabilityRequest*>(message.get())) {
            sent.emplace_back(request->getHash(), nodeInfo.getUid());
        }
    }
    // The fixed 3 reappears in the expected log lines as "3 connection(s)", so changing it breaks
    // those comparisons.
    int32_t getConnectionSize() const override { return 3; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
    std::vector<std::pair<std::string, std::string>> taken() {
        std::lock_guard lock(mutex);
        // Leaves sent empty, so each call returns just the requests made since the call before.
        // Tests rely on this to tell one wave of requests from the next.
        return std::exchange(sent, {});
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> sent;
};

// Stands in for the catch-up: it notes the genesis hash it was aimed at and counts page retries,
// but it does not start the session. A test that needs a running catch-up therefore calls
// session->init() itself. The fields have no lock, because tests read them after drain(), whose
// future orders the worker's writes before the read.
struct RecordingCatchUp final : CatchUpSteps {
    void initSync(const GenesisBlockMessage& genesis) override { targets.push_back(genesis.getHash()); }
    void retryPage() override { ++retries; }
    void handleEpochResponse(const EpochResponseMessage&, const std::optional<std::string>&) override {}
    std::vector<std::string> targets;
    int retries = 0;
};

// logged() and lines() see messages from these loggers alone. A test that expects a line from
// another logger has to add its name here.
const char* const kLoggers[] = {"VelmoraSynchronizer", "DBChecker", "SyncSession", "BlockManager", "ChainIntegrity"};

// Owns the synchronizer and the collaborators it refers to. SetUp() prepares the loggers and the
// ledger world but no synchronizer; until build() has run, sync, session, temp and the other
// pointers are null.
class SynchronizerTest : public BlockWorld {
protected:
    void SetUp() override {
        // The buffer keeps the newest 256 messages and overwrites older ones. With the pattern
        // below a warning "abc" is stored as "warning|abc", so comparing a line also checks its
        // level.
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        sink->set_pattern("%l|%v");
        for (const char* name : kLoggers) {
            // Registering a name that is already taken throws in spdlog, so a logger left under
            // this name by earlier code has to go first. The loggers are in place before the world
            // is set up, so components that look them up by name get these ones.
            spdlog::drop(name);
            auto logger = std::make_shared<spdlog::logger>(name, sink);
            logger->set_level(spdlog::level::debug);
            spdlog::register_logger(logger);
        }
        BlockWorld::SetUp();
        // A skip or a fatal failure inside BlockWorld::SetUp() returns from that function alone,
        // so it has to be asked for again here.
        if (IsSkipped() || HasFatalFailure()) return;
        properties.setSyncExpiry(3'600'000);  // the retry timer never fires within a test
    }
    void TearDown() override {
        // Exactly the reverse of the order in build(). The synchronizer goes first because its
        // worker may still use the others, and all of them go before the world whose ledger and
        // database they refer to. Pointers that were never filled are simply null, so this also
        // works for a skipped test.
        sync.reset();
        retry.reset();
        checker.reset();
        session.reset();
        temp.reset();
        repo.reset();
        addresses.reset();
        BlockWorld::TearDown();
        for (const char* name : kLoggers) spdlog::drop(name);
    }
    // Built after the test seeded the chain it needs.
    void build(CatchUpSteps* catchUp = nullptr) {
        // Each object takes references to ones made before it, so the order matters. With the
        // default null catchUp the synchronizer has no catch-up to start, and a known answer just
        // ends the tip check.
        addresses = std::make_unique<AddressesHolder>(*ledger->ctx.nodeKeyHolder, properties, clock());
        repo = std::make_unique<TempBlockRepo>(db());
        temp = std::make_unique<TempBlockService>(*repo);
        session = std::make_unique<SyncSession>(*temp, *ledger->ctx.mainBlockValidator, *ledger->ctx.blockManager);
        checker = std::make_unique<DBChecker>(*ledger->ctx.blockManager, *ledger->ctx.mainBlockValidator,
                                              *ledger->ctx.chainIntegrity, (dir / "config.json").string());
        retry = std::make_unique<RequestRetryScheduler>(properties);
        sync = std::make_unique<VelmoraSynchronizer>(VelmoraSynchronizer::Collaborators{
            ledger->ctx.consensus, *addresses, *ledger->ctx.blockManager, *ledger->ctx.txManager, network,
            *ledger->ctx.epochService, *retry, *checker, *ledger->ctx.nodeConfigurator, *session,
            *ledger->ctx.chainIntegrity, *temp, properties, clock(), catchUp});
    }
    void know(const TestKey& key, int32_t port) {
        // Makes a peer reachable for tip checks. The public key in hex serves as the uid, which is
        // why the expected requests name peers by publicHex(). Being known is not enough to be
        // asked: the peer must also be an active producer.
        addresses->addNodeInfo(NodeInfo(key.publicHex(), NetworkAddress("127.0.0.1", port)));
    }
    // Waits until every step handed in so far has run.
    void drain() {
        std::promise<void> done;
        // Steps run in the order they were submitted, so this one's start means all the earlier
        // ones are finished. If the synchronizer refuses it, the assertion returns before the
        // wait, which would otherwise block forever. The wait also keeps done alive while the step
        // refers to it.
        ASSERT_TRUE(sync->submit([&](std::stop_token) { done.set_value(); }));
        done.get_future().wait();
    }
    // Plays the arrival of an answer from the network and waits until the worker has dealt with
    // it. The peer is the proven sender's key, and nullopt stands for a connection that proved
    // none.
    void answer(std::shared_ptr<const BlockAvailabilityResponse> response, std::optional<std::string> peer) {
        sync->onBlockAvailabilityResponse(std::move(response), std::move(peer));
        drain();
    }
    std::shared_ptr<const BlockAvailabilityResponse> unknown(const std::string& hash) {
        return std::make_shared<BlockAvailabilityResponse>(BlockAvailabilityResponse::unknown(hash));
    }
    std::shared_ptr<const BlockAvailabilityResponse> known(int64_t height, const GenesisBlock& genesis) {
        // The "x" is the hash being answered for, and it turns up in the expected warnings. It
        // matches no tip, yet such answers still start a catch-up, so a known answer is not
        // compared with the tip asked about.
        return std::make_shared<BlockAvailabilityResponse>("x", height, MessageUtil::ofBlock(genesis));
    }
    std::vector<std::string> lines() {
        // The sink returns each message with its line ending, which differs by platform; it is cut
        // off so that tests can compare plain text.
        auto out = sink->last_formatted();
        for (auto& l : out) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return out;
    }
    std::vector<std::string> takeLines() {
        // Returns what was logged so far and starts with an empty buffer, so later checks cannot
        // match older lines. The loggers stay registered and have their sink replaced, because
        // components may already hold them. spdlog does not guard the sink list against concurrent
        // logging, so call this while the worker is idle.
        auto out = lines();
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        sink->set_pattern("%l|%v");
        for (const char* name : kLoggers) {
            if (auto logger = spdlog::get(name)) {
                logger->sinks().clear();
                logger->sinks().push_back(sink);
            }
        }
        return out;
    }
    bool logged(const std::string& line) {
        // Whole lines are compared, level prefix included; a message that merely contains the text
        // does not count.
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }
    std::string tipHash() { return ledger->ctx.blockManager->lastBlock()->getHash(); }
    std::shared_ptr<MainBlock> commitNext() {
        clock().advance(15000);
        auto block = ledger->ctx.blockManager->createMainBlock();
        ledger->ctx.blockManager->add(block);
        return block;
    }
    // A chain of epoch 1 (heights 2..4) and the epoch-2 genesis at 5, then `more` main blocks of epoch 2.
    void twoEpochs(int more) {
        // Relies on a freshly seeded chain whose tip is the genesis block at height 1. Three main
        // blocks fill 2, 3 and 4, the next genesis takes 5, and the tip ends at 5 + more:
        // twoEpochs(1) gives tip 6, twoEpochs(2) gives tip 7.
        for (int i = 0; i < 3; ++i) commitNext();
        clock().advance(15000);
        ledger->ctx.blockManager->add(ledger->ctx.blockManager->createGenesisBlock());
        for (int i = 0; i < more; ++i) commitNext();
    }
    // Starts over on a fresh database holding twoEpochs(more) and builds; false when the dialect is skipped.
    bool restartOnTwoEpochs(int more) {
        // Runs the fixture's own cycle in the middle of a test, so each table case starts with a
        // new database, new loggers and a chain without a corruption latch. References taken from
        // the old ledger or session are dangling afterwards.
        TearDown();
        SetUp();
        if (IsSkipped()) return false;
        ledger->seed({&keyA()});
        twoEpochs(more);
        build();
        return true;
    }
    void alterTimestamp(int64_t height) {
        // Changes the stored row behind the block manager's back. The timestamp moves by one while
        // the stored hash and signature stay as they were, so the sweep finds the block invalid.
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
            s << "update main_block set b_timestamp = b_timestamp + 1 where height = :h", soci::use(height);
        });
    }
    // Derived from the same configuration path that build() gives the checker, so a marker written
    // by a test lies where the boot check looks for it.
    std::filesystem::path markerFile() { return DBChecker::markerFor((dir / "config.json").string()); }
    void writeMarker(const std::string& content) { std::ofstream(markerFile(), std::ios::binary) << content; }

    NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    RecordingNetwork network;
    std::unique_ptr<AddressesHolder> addresses;
    std::unique_ptr<TempBlockRepo> repo;
    std::unique_ptr<TempBlockService> temp;
    std::unique_ptr<SyncSession> session;
    std::unique_ptr<DBChecker> checker;
    std::unique_ptr<RequestRetryScheduler> retry;
    std::unique_ptr<VelmoraSynchronizer> sync;
};

// ---- worker, failure step, shutdown

TEST_P(SynchronizerTest, AStepThatThrowsEndsInTheFailureStepAndTheWorkerGoesOn) {
    ledger->seed();
    build();
    // One staged row is put in place so that the test can see the failure step clear the table.
    temp->save(SyncSession::createTemporaryBlocks({ledger->ctx.blockManager->lastBlock()}));
    ASSERT_EQ(temp->count(), 1);
    sync->submit([](std::stop_token) { throw std::runtime_error("boom"); });
    drain();  // the next step still runs
    // The failure step has run by the time drain() returns: the status is set back and the staged
    // row is gone. The error line carries the type of the exception as well as its text.
    EXPECT_EQ(sync->getStatus(), SyncStatus::NOT_SYNCHRONIZED);
    EXPECT_EQ(temp->count(), 0);
    EXPECT_TRUE(logged("error|Sync task failed: runtime_error: boom"));
    EXPECT_TRUE(logged("error|Sync is FAILED"));
}

TEST_P(SynchronizerTest, ShutdownInterruptsABusyStepAndRefusesLaterSteps) {
    ledger->seed();
    build();
    // The step has to be running before shutdown is called; otherwise the test would cover a
    // queued step and not a busy one.
    std::promise<void> started;
    std::atomic<bool> sawStop{false};
    sync->submit([&](std::stop_token stop) {
        started.set_value();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate stays false, so nothing but the stop request can end this wait. Without
        // the interruption the step would hold the worker forever.
        cv.wait(lock, stop, [] { return false; });
        sawStop = stop.stop_requested();
    });
    started.get_future().wait();
    // A grace of zero makes shutdown interrupt at once. It returns after the step has ended, which
    // is why sawStop can be read on the next line. The log text says 60 s whatever grace was
    // passed.
    sync->shutdown(std::chrono::milliseconds(0));
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(logged("warning|Sync thread still busy after 60 s \u2014 interrupting it"));
    EXPECT_TRUE(sync->isStopping());
    EXPECT_FALSE(sync->submit([](std::stop_token) { ADD_FAILURE() << "ran after shutdown"; }));
}

TEST_P(SynchronizerTest, ShutdownOfAnIdleWorkerRunsWhatWasQueuedAndLogsNothing) {
    ledger->seed();
    build();
    std::atomic<int> ran{0};
    // No drain() here: the point is that shutdown itself lets the three queued steps finish within
    // its default grace before it returns.
    for (int i = 0; i < 3; ++i) sync->submit([&](std::stop_token) { ++ran; });
    sync->shutdown();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_FALSE(logged("warning|Sync thread still busy after 60 s \u2014 interrupting it"));
}

// ---- tip check

TEST_P(SynchronizerTest, ATipCheckAsksTheKnownActiveProducersAndRecordsHeightsAheadInEveryStatus) {
    ledger->seed();  // anchors A (this node), B, C
    build();
    know(keyB(), 9001);
    know(keyC(), 9002);
    know(userKey(), 9003);  // known but not a producer: never asked
    sync->checkLastBlock();
    // Read before drain(): the status changes on the calling thread, while the requests go out
    // from the worker.
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    drain();
    const auto tip = tipHash();
    EXPECT_EQ(network.taken(),
              (std::vector<std::pair<std::string, std::string>>{{tip, keyB().publicHex()}, {tip, keyC().publicHex()}}));
    // The running check is not started a second time, so no request is sent, but 500 is remembered
    // as a height seen ahead.
    sync->checkLastBlock(500);  // already PROCESSING: nothing starts, the height is kept
    drain();
    EXPECT_TRUE(network.taken().empty());
    EXPECT_EQ(sync->progress(), (SyncProgress{SyncStatus::PROCESSING, 1, 0, 500}));

    // Staged rows count while PROCESSING only; a live block seen ahead raises the target in every status.
    std::vector<std::shared_ptr<Block>> staged;
    // The tip is at 1, so of these four rows the one at height 1 is not ahead of it and is not
    // counted. That leaves 2, 3 and 600, which gives a staged count of 3 below, and 600 beats the
    // remembered 500 as the target.
    for (int64_t h : {1, 2, 3, 600})
        staged.push_back(std::make_shared<MainBlock>(T0 + h, h, "", "s" + std::to_string(h), "", "", "", "", ""));
    temp->save(SyncSession::createTemporaryBlocks(staged));
    EXPECT_EQ(sync->progress(), (SyncProgress{SyncStatus::PROCESSING, 1, 3, 600}));
    sync->setStatus(SyncStatus::SYNCHRONIZED);
    // Outside PROCESSING the same four rows are disregarded: the count falls to 0 and the target
    // returns to 500, the height that was seen ahead.
    EXPECT_EQ(sync->progress(), (SyncProgress{SyncStatus::SYNCHRONIZED, 1, 0, 500}));
}

TEST_P(SynchronizerTest, LoudAndQuietWaves) {
    ledger->seed();
    build();
    const auto tip = ledger->ctx.blockManager->lastBlock();
    // The flag sets how loudly a wave reports. With no peer known, the loud wave logs at info
    // level and the quiet one at debug level, and neither sends anything.
    sync->submit([&](std::stop_token) { sync->checkBlock(*tip, true); });
    sync->submit([&](std::stop_token) { sync->checkBlock(*tip, false); });
    drain();
    EXPECT_TRUE(logged("info|No promoter peer registered to check tip #1 (3 connection(s) open) \u2014 retrying"));
    EXPECT_TRUE(logged("debug|No promoter peers available to check tip " + tip->getHash()));
    know(keyB(), 9001);
    know(keyC(), 9002);
    sync->submit([&](std::stop_token) { sync->checkBlock(*tip, true); });
    drain();
    EXPECT_TRUE(logged("info|Tip #1 check: no answer yet after 0 period(s) \u2014 asking 2 promoter peer(s) again"));
    // Both requests come from the third wave, one to B and one to C; the two waves before it had
    // nobody to ask.
    EXPECT_EQ(network.taken().size(), 2u);
}

TEST_P(SynchronizerTest, UnknownAnswersLatchADeadForkOnlyAtAQuorumOfDistinctProducersOfOneWave) {
    ledger->seed({&keyA(), &keyB(), &keyC(), &userKey()});  // n = 4, quorum 3
    build();
    const auto tip = ledger->ctx.blockManager->lastBlock();
    // Sets the tip hash that unknown answers are held against. No peer was made known, so no
    // request goes out; answers are judged by the sender's place in the producer set, not by
    // whether that peer was asked.
    sync->checkLastBlock();
    drain();
    answer(unknown(tip->getHash()), keyB().publicHex());
    answer(unknown(tip->getHash()), keyB().publicHex());  // the same producer counts once
    answer(unknown("another-hash"), keyC().publicHex());  // not the expected tip: dropped silently
    answer(unknown(tip->getHash()), keyC().publicHex());
    // Four answers give three lines. B reports 1/3, B again stays at 1/3, the other hash logs
    // nothing, and C makes it 2/3. Taking the lines here empties the buffer for the checks that
    // follow.
    auto seen = takeLines();
    EXPECT_EQ(std::count(seen.begin(), seen.end(),
                         "warning|Tip unknown to 1/3 promoters; awaiting corroboration before rollback"),
              2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(),
                         "warning|Tip unknown to 2/3 promoters; awaiting corroboration before rollback"),
              1);
    // A new wave forgets the reporters: two earlier ones and one later one are no quorum.
    sync->submit([&](std::stop_token) { sync->checkBlock(*tip, false); });
    // Had B and C still counted, this third distinct producer would complete the quorum. It counts
    // as the first of the new wave, so the chain stays unlatched until B and C have answered
    // again.
    answer(unknown(tip->getHash()), userKey().publicHex());
    EXPECT_FALSE(ledger->ctx.chainIntegrity->isCorrupt());
    answer(unknown(tip->getHash()), keyB().publicHex());
    answer(unknown(tip->getHash()), keyC().publicHex());
    ASSERT_TRUE(ledger->ctx.chainIntegrity->isCorrupt());
    EXPECT_TRUE(logged("error|Tip unknown to a quorum of 3 promoters \u2014 this node is on a dead fork at epoch #1"));
    // The range covers the main block heights of epoch 1, which are 2 to 4, although the local tip
    // is still the genesis block at height 1.
    EXPECT_EQ(*ledger->ctx.chainIntegrity->reason(), "blocks at heights 2..4 failed validation / are on a dead fork");
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    EXPECT_EQ(ledger->ctx.blockManager->count(), 2);  // nothing deleted
    // Moved away from PROCESSING by hand, since a check that is already running would also start
    // nothing and would hide the effect of the latch.
    sync->setStatus(SyncStatus::SYNCHRONIZED);
    sync->checkLastBlock();  // a latched chain starts no tip check
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
}

TEST_P(SynchronizerTest, ASingleProducerIsItsOwnQuorum) {
    // With one producer the quorum is 1, so B's first unknown answer latches the chain without
    // waiting for another.
    ledger->seed({&keyB()});
    build();
    sync->checkLastBlock();
    drain();
    answer(unknown(tipHash()), keyB().publicHex());
    EXPECT_TRUE(ledger->ctx.chainIntegrity->isCorrupt());
}

TEST_P(SynchronizerTest, AnswersFromOutsideTheActiveSetAreIgnoredWithAWarning) {
    ledger->seed();
    RecordingCatchUp catchUp;
    build(&catchUp);
    const auto genesis = ledger->ctx.blockManager->lastGenesisBlock();
    // Two kinds of outsider: a connection that proved no key, and one that proved a key outside
    // the producer set. The warning names the second by the first ten characters of its key.
    answer(known(1, *genesis), std::nullopt);
    answer(known(1, *genesis), userKey().publicHex());
    EXPECT_TRUE(
        logged("warning|Ignoring availability response for x from an unauthenticated channel: not an active "
               "promoter"));
    EXPECT_TRUE(logged("warning|Ignoring availability response for x from " + userKey().publicHex().substr(0, 10) +
                       ": not an active promoter"));
    EXPECT_TRUE(catchUp.targets.empty());
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
}

// Such an answer is let go on the network thread: a flood of them never piles up while the worker is busy.
TEST_P(SynchronizerTest, AnswersFromOutsideTheActiveSetAreNotHeldForTheWorker) {
    ledger->seed();
    RecordingCatchUp catchUp;
    build(&catchUp);
    const auto genesis = ledger->ctx.blockManager->lastGenesisBlock();
    for (const std::optional<std::string>& peer : {std::optional<std::string>(userKey().publicHex()),
                                                   std::optional<std::string>(), std::optional(keyB().publicHex())}) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Holds the worker, so whatever is queued stays queued until release is set. The step
        // copies the shared future and so does not depend on a local variable of the loop.
        ASSERT_TRUE(sync->submit([released](std::stop_token) { released.wait(); }));
        std::shared_ptr<const BlockAvailabilityResponse> response = known(1, *genesis);
        // The weak pointer tells whether anybody still owns the answer. The test has to move its
        // own pointer into the call, because a copy kept here would hold the answer alive in each
        // case.
        const std::weak_ptr<const BlockAvailabilityResponse> watch = response;
        sync->onBlockAvailabilityResponse(std::move(response), peer);
        // Must be read before release is set. Once the worker runs, it takes the producer's answer
        // and drops it, and the three cases would look alike.
        const bool held = !watch.expired();
        release.set_value();
        drain();
        EXPECT_EQ(held, peer == keyB().publicHex()) << peer.value_or("an unproven connection");
    }
    EXPECT_EQ(catchUp.targets.size(), 1u);  // the producer's answer, once the worker took it
}

TEST_P(SynchronizerTest, AKnownAnswerStartsTheCatchUpUnlessOneRunsOrTheChainIsLatched) {
    ledger->seed();
    RecordingCatchUp catchUp;
    build(&catchUp);
    const auto own = ledger->ctx.blockManager->lastGenesisBlock();
    GenesisBlock theirs(*own);
    // The changed hash sets this block apart from the local genesis, so the recorded target shows
    // which of the two was used.
    theirs.setHash("their-genesis");
    answer(known(1, theirs), keyB().publicHex());
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    // Without genesis fields the node aims at its own last epoch genesis block.
    answer(std::make_shared<BlockAvailabilityResponse>(), keyC().publicHex());
    // Both answers got through because the recording catch-up leaves the session inactive; the
    // first therefore does not block the second.
    EXPECT_EQ(catchUp.targets, (std::vector<std::string>{"their-genesis", own->getHash()}));

    session->init(SyncMode::LIGHT, own);  // a catch-up runs: further known answers are dropped
    answer(known(1, theirs), keyB().publicHex());
    // Ends the session so that the next answer can be stopped by the latch alone. The count of 2
    // at the end shows that neither of the last two answers reached the catch-up.
    session->clear();
    ledger->ctx.chainIntegrity->markCorrupt("test");
    answer(known(1, theirs), keyB().publicHex());
    EXPECT_EQ(catchUp.targets.size(), 2u);
}

TEST_P(SynchronizerTest, WithoutACatchUpAKnownAnswerEndsTheTipCheckSynchronized) {
    // No catch-up is handed to build(), so there is nothing to start, and the check has to leave
    // PROCESSING by itself.
    ledger->seed();
    build();
    sync->checkLastBlock();
    drain();
    answer(known(1, *ledger->ctx.blockManager->lastGenesisBlock()), keyB().publicHex());
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
}

TEST_P(SynchronizerTest, RetriesGiveUpToSynchronizedAndRunThePageRetryDuringACatchUp) {
    ledger->seed();
    RecordingCatchUp catchUp;
    build(&catchUp);
    know(keyB(), 9001);
    sync->checkLastBlock();
    drain();
    // Throws away the first wave's request, so the count further down covers the retry alone.
    network.taken();
    const auto tip = ledger->ctx.blockManager->lastBlock();
    // Moves the test clock by the whole timeout, then runs by hand what the timer would run. The
    // first wave is the "1 requests" of the log line.
    clock().advance(properties.getTipCheckTimeout());
    sync->tipCheckRetry(tip);
    drain();
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
    EXPECT_TRUE(
        logged("warning|Tip #1 check: no promoter answered in 120 s (1 requests, 1 promoter peer(s) registered, "
               "3 connection(s)) \u2014 back to SYNCHRONIZED; the next live block ahead of the tip re-triggers "
               "the check"));
    EXPECT_EQ(network.taken().size(), 1u);  // it goes on asking quietly
    session->init(SyncMode::LIGHT, ledger->ctx.blockManager->lastGenesisBlock());
    // The same entry point now takes the other way: with a session active it retries the page and
    // sends no tip request.
    sync->tipCheckRetry(tip);
    drain();
    EXPECT_EQ(catchUp.retries, 1);
    EXPECT_TRUE(network.taken().empty());
}

TEST_P(SynchronizerTest, RetriesThatPileUpBehindABusyWorkerRunOnce) {
    ledger->seed();
    build();
    know(keyB(), 9001);
    const auto tip = ledger->ctx.blockManager->lastBlock();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    sync->submit([released](std::stop_token) { released.wait(); });
    // The first call queues a retry and sets a flag; the next two find the flag set and queue
    // nothing. A slow worker therefore meets one retry and not a burst of them.
    for (int i = 0; i < 3; ++i) sync->tipCheckRetry(tip);  // three timer runs while the worker is held up
    release.set_value();
    drain();
    EXPECT_EQ(network.taken().size(), 1u);  // one retry, one wave
    sync->tipCheckRetry(tip);               // the flag was cleared when that retry started
    drain();
    EXPECT_EQ(network.taken().size(), 1u);
}

TEST_P(SynchronizerTest, IsInSync) {
    ledger->seed();
    build();
    const auto tip = ledger->ctx.blockManager->lastBlock();
    // The tip is at height 1. A block is in sync when it is the tip itself, whatever predecessor
    // it names, or when it is at height 2 and names the tip's hash. The last case names the right
    // predecessor but skips a height, so it fails.
    const struct {
        int64_t height;
        std::string hash, previous;
        bool expected;
    } cases[] = {
        {1, tip->getHash(), "whatever", true},
        {2, "next", tip->getHash(), true},
        {2, "next", "other", false},
        {3, "later", tip->getHash(), false},
    };
    for (const auto& c : cases) {
        // The constructor takes the predecessor's hash before the block's own, the other way round
        // from the table.
        MainBlock block(T0, c.height, c.previous, c.hash, "", "", "", "", "");
        EXPECT_EQ(sync->isInSync(block), c.expected) << c.height << " " << c.previous;
    }
}

// ---- boot check, marker, status

TEST_P(SynchronizerTest, TheMarkerSkipsTheSweepOnlyWhenItNamesTheTip) {
    ledger->seed({&keyA()});
    twoEpochs(1);
    build();
    const auto tip = ledger->ctx.blockManager->lastBlock();
    // Each row gives the marker's content and the first line that the check should log. White
    // space around the hash is cut off, so the second row still names the tip. An empty file is
    // treated like a missing one.
    const struct {
        const char* name;
        std::optional<std::string> content;
        std::string firstLine;
        bool swept;
    } cases[] = {
        {"tip and line feed", tip->getHash() + "\n",
         "info|Clean shutdown at tip #6: stored blocks were validated when committed \u2014 skipping the boot sweep",
         false},
        {"tip in white space", " \t" + tip->getHash() + "\r\n\n",
         "info|Clean shutdown at tip #6: stored blocks were validated when committed \u2014 skipping the boot sweep",
         false},
        {"other hash", std::string("abc\n"),
         "info|Tip moved since the last clean shutdown (#6) \u2014 validating the last two epochs", true},
        {"empty", std::string(""),
         "info|No clean-shutdown marker (first boot after a crash or an older version) \u2014 validating the last two "
         "epochs",
         true},
        {"absent", std::nullopt,
         "info|No clean-shutdown marker (first boot after a crash or an older version) \u2014 validating the last two "
         "epochs",
         true},
    };
    for (const auto& c : cases) {
        // The "absent" case writes nothing and relies on the run before it having removed the
        // marker. Every run does so, swept or not, as the check on markerFile() below shows.
        if (c.content) writeMarker(*c.content);
        takeLines();
        sync->prepareDB(SyncMode::FULL);
        // takeLines() emptied the buffer just before the check, so front() is the first line of
        // this run and not of an earlier case.
        const auto seen = lines();
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_EQ(seen.front(), c.firstLine) << c.name;
        // The closing line and the two epoch lines belong to the sweep, so they must be missing
        // together when it is skipped. The tip at 6 lies in epoch 2, which makes epochs 1 and 2
        // the last two.
        EXPECT_EQ(logged("info|Prepare DB Finished.."), c.swept) << c.name;
        EXPECT_EQ(logged("info|Checking validity of epoch #1"), c.swept) << c.name;
        EXPECT_EQ(logged("info|Checking validity of epoch #2"), c.swept) << c.name;
        EXPECT_FALSE(std::filesystem::exists(markerFile())) << c.name;
        EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED) << c.name;
    }
    EXPECT_FALSE(ledger->ctx.chainIntegrity->isCorrupt());
}

TEST_P(SynchronizerTest, AnAlteredBlockLatchesTheChainWhateverTheTipsKind) {
    // The latched range runs from the altered block up to the tip. With two more blocks the tip is
    // 5 + 2 = 7 and altering 3 gives 3..7; with none the tip is 5 and altering 2 gives 2..5.
    const struct {
        const char* name;
        int more;  // main blocks of epoch 2: 0 leaves the epoch-2 genesis block as the tip
        int64_t altered;
        std::string reason;
    } cases[] = {
        {"main tip", 2, 3, "blocks at heights 3..7 failed validation / are on a dead fork"},
        {"genesis tip", 0, 2, "blocks at heights 2..5 failed validation / are on a dead fork"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!restartOnTwoEpochs(c.more)) return;
        alterTimestamp(c.altered);
        for (SyncMode mode : {SyncMode::LIGHT}) sync->prepareDB(mode);
        ASSERT_TRUE(ledger->ctx.chainIntegrity->isCorrupt());
        EXPECT_EQ(*ledger->ctx.chainIntegrity->reason(), c.reason);
        EXPECT_TRUE(logged("error|Block with height " + std::to_string(c.altered) + " is invalid"));
        EXPECT_EQ(ledger->ctx.blockManager->lastBlock()->getHeight(), 5 + c.more);  // nothing deleted
        // A corrupt chain is never vouched for at shutdown.
        checker->markCleanShutdown();
        EXPECT_FALSE(std::filesystem::exists(markerFile()));
    }
}

// A node killed right after committing an epoch genesis block restarts with that block as its tip: the sweep
// passes every main block below it and must not report the chain.
TEST_P(SynchronizerTest, ASoundChainLatchesNothingWhateverTheTipsKind) {
    const struct {
        const char* name;
        int more;
    } cases[] = {{"main tip", 2}, {"genesis tip", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!restartOnTwoEpochs(c.more)) return;
        // No marker is ever written in this test, so the second mode sweeps the same chain again
        // rather than skipping.
        for (SyncMode mode : {SyncMode::FULL, SyncMode::LIGHT}) {
            takeLines();
            sync->prepareDB(mode);
            EXPECT_TRUE(logged("info|Checking validity of epoch #2"));
            EXPECT_TRUE(logged("info|Prepare DB Finished.."));
            // rfind with position 0 matches at the start of the line alone, so a result of 0 means
            // an error line. The whole output is searched because a false report might come from
            // any of the loggers.
            for (const auto& line : lines()) EXPECT_NE(line.rfind("error|", 0), 0u) << line;
            EXPECT_FALSE(ledger->ctx.chainIntegrity->isCorrupt());
        }
    }
}

TEST_P(SynchronizerTest, ACleanShutdownRecordsTheTipAndTheNextCheckSkips) {
    ledger->seed({&keyA()});
    twoEpochs(1);
    build();
    checker->markCleanShutdown();
    std::ifstream in(markerFile(), std::ios::binary);
    // The parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, tipHash() + "\n");
    sync->prepareDB(SyncMode::FULL);
    // Has to be checked before the second run, because the buffer keeps growing and that run logs
    // this very line. The first run used up the marker, so the second one finds none.
    EXPECT_FALSE(logged("info|Prepare DB Finished.."));
    sync->prepareDB(SyncMode::FULL);  // a second check in one process always sweeps
    EXPECT_TRUE(logged("info|Prepare DB Finished.."));
}

TEST_P(SynchronizerTest, TheBootCheckEndsSynchronizedWhileTheFirstTipCheckIsStillUnanswered) {
    ledger->seed();
    build();
    know(keyB(), 9001);
    sync->forceSynchronizationCheck();
    drain();
    EXPECT_EQ(network.taken().size(), 1u);
    // Runs the boot check on the test thread. B's answer is still outstanding, and the status must
    // be SYNCHRONIZED all the same, or a silent peer could hold up the node's start.
    sync->onApplicationEvent();
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
    // The tip check goes on under its timer.
    sync->tipCheckRetry(ledger->ctx.blockManager->lastBlock());
    drain();
    EXPECT_EQ(network.taken().size(), 1u);
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
}

TEST_P(SynchronizerTest, TheBootCheckKeepsProcessingWhileACatchUpSessionIsActive) {
    ledger->seed({&keyA()});
    build();
    // An active session means blocks are still being fetched, so finishing the boot check must not
    // report the node as synchronized. Once the session is cleared, the same check ends in
    // SYNCHRONIZED.
    session->init(SyncMode::FULL, ledger->ctx.blockManager->lastGenesisBlock());
    sync->prepareDB(SyncMode::FULL);
    EXPECT_EQ(sync->getStatus(), SyncStatus::PROCESSING);
    session->clear();
    sync->prepareDB(SyncMode::FULL);
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
}

TEST_P(SynchronizerTest, ASyncModeChangeIsStoredThenRevalidatedOnTheWorker) {
    ledger->seed({&keyA()});
    build();
    const SyncMode stored = ledger->ctx.nodeConfigurator->getConfig().getMode();
    // The other mode is worked out from the stored one, so the test does not depend on which mode
    // the configuration starts with.
    const SyncMode other = stored == SyncMode::FULL ? SyncMode::LIGHT : SyncMode::FULL;
    sync->eventSyncMode(stored);
    drain();
    EXPECT_TRUE(
        logged("debug|Sync mode is already " + std::string(toString(stored)) + " \u2014 nothing to re-validate"));
    EXPECT_FALSE(logged("info|Prepare DB Finished.."));
    sync->eventSyncMode(other);
    // Read before drain(): the new mode is stored on the calling thread, and only the validation
    // of the stored epochs waits for the worker.
    EXPECT_EQ(ledger->ctx.nodeConfigurator->getConfig().getMode(), other);
    drain();
    EXPECT_TRUE(logged("info|Sync mode " + std::string(toString(stored)) + " -> " + std::string(toString(other)) +
                       ": validating the stored epochs for the new mode (sync thread)"));
    EXPECT_TRUE(logged("info|Prepare DB Finished.."));
    EXPECT_EQ(sync->getStatus(), SyncStatus::SYNCHRONIZED);
}

TEST(DBCheckerMarkerTest, MarkerSitsBesideTheConfigurationFile) {
    const auto cwd = std::filesystem::current_path();
    // A final ".json" is cut off once and by exact case: "x.json.json" keeps its first ".json",
    // while "a.JSON" and "node.cfg" keep their whole names. Relative paths are resolved against
    // the working directory, and an empty path is refused.
    const struct {
        const char* config;
        std::filesystem::path expected;
    } cases[] = {
        {"config.json", cwd / "config.clean-shutdown"},
        {"node.cfg", cwd / "node.cfg.clean-shutdown"},
        {"a.JSON", cwd / "a.JSON.clean-shutdown"},
        {"x.json.json", cwd / "x.json.clean-shutdown"},
        {"/srv/n/config.json", "/srv/n/config.clean-shutdown"},
    };
    for (const auto& c : cases) EXPECT_EQ(DBChecker::markerFor(c.config), c.expected) << c.config;
    EXPECT_THROW(DBChecker::markerFor(""), std::invalid_argument);
}

// ---- staged blocks

TEST_P(SynchronizerTest, StagedRowsReadBackAsTheBlocksThatWereStaged) {
    ledger->seed({&keyA()});
    for (int i = 0; i < 3; ++i) {
        clock().advance(15000);
        // Gives each of the three blocks one transfer, so the round trip covers transactions and
        // receipts and not just block headers. The nonce is read again on each pass because the
        // block just added has used the last one.
        ledger->pendTransfer(userKey(), ledger->ctx.stateManager->nonceByAddress(userKey().address()), "1");
        ledger->ctx.blockManager->add(ledger->ctx.blockManager->createMainBlock());
    }
    build();
    auto blocks = ledger->ctx.blockManager->mainBlocksByEpochIndex(1, SyncMode::FULL);
    std::vector<std::shared_ptr<Block>> page(blocks.begin(), blocks.end());
    // The page now holds heights 2, 3 and 4 at indexes 0 to 2 and the genesis block of height 1 at
    // index 3.
    page.push_back(ledger->ctx.blockManager->lastGenesisBlock());
    temp->save(SyncSession::createTemporaryBlocks({page[2], page[0], page[3]}));
    // Asked for out of order and with a height that has no row. The result comes back sorted by
    // height, and 99 is left out without an error, which makes three blocks of the four asked for.
    const auto back = session->getTemporaryBlocks({4, 2, 1, 99});
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0]->getHeight(), 1);
    EXPECT_EQ(back[0]->kind(), BlockKind::GENESIS);
    const std::vector<std::shared_ptr<Block>> staged = {page[3], page[0], page[2]};  // by height: 1, 2, 4
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i]->kind(), staged[i]->kind()) << i;
        EXPECT_EQ(back[i]->bytes(), staged[i]->bytes()) << i;  // every field of the preimage
        EXPECT_EQ(back[i]->getSignature(), staged[i]->getSignature()) << i;
    }
    const auto& main = static_cast<const MainBlock&>(*back[1]);
    EXPECT_EQ(main.getHash(), blocks[0]->getHash());
    EXPECT_EQ(main.getTransferTxList().size(), 1u);
    EXPECT_EQ(main.getReceipts().size(), blocks[0]->getReceipts().size());
    EXPECT_EQ(main.getSignature(), blocks[0]->getSignature());
    EXPECT_TRUE(session->getTemporaryBlocks({77}).empty());
    session->clearTemporaryBlocks();
    EXPECT_EQ(temp->count(), 0);
    EXPECT_TRUE(session->getTemporaryBlocks({1, 2, 4}).empty());

    // Each text fails at a different stage: it is not hex, it is hex cut short after 40
    // characters, or it is a complete serialized object of another type. The kind of exception is
    // left open, so callers should be ready for more than one.
    const struct {
        const char* name;
        std::string text;
    } corrupt[] = {
        {"not hex", "zz"},
        {"truncated", TempBlock::fromBlock(*page[0]).getBlock().substr(0, 40)},
        {"not a block",
         ByteUtils::toHexString(SerializationUtils::serialize(AccountState("0xabc", Decimal::parse("1.00000000"), 0)))},
    };
    for (const auto& c : corrupt) {
        EXPECT_ANY_THROW(SyncSession::deserialize(TempBlock(9, c.text))) << c.name;
    }
}

TEST_P(SynchronizerTest, AdoptionOfRowsLeftByAnEarlierCatchUp) {
    ledger->seed({&keyA()});
    for (int i = 0; i < 3; ++i) commitNext();  // tip 4
    build();
    const auto target = ledger->ctx.blockManager->lastGenesisBlock();
    // Row h names "p" plus h - 1 as its predecessor, so a step of 1 gives a linked run. With a
    // step of 2, row 5 names p4 while the row before it is p3, and the link is broken.
    auto rows = [](int64_t from, int64_t to, int64_t step = 1) {
        std::vector<std::shared_ptr<Block>> out;
        for (int64_t h = from; h <= to; h += step) {
            out.push_back(std::make_shared<MainBlock>(T0 + h, h, fmt::format("p{}", h - 1), fmt::format("p{}", h), "",
                                                      "", "", "", ""));
        }
        return out;
    };
    // The tip is at 4. Rows 3 to 52 are 50 linked blocks that reach above it and are kept,
    // although the lowest lies below the tip. Rows 3, 5 up to 81 are 40 blocks with gaps, and rows
    // 2 to 4 add nothing above the tip, so both sets are discarded.
    const struct {
        const char* name;
        std::vector<std::shared_ptr<Block>> staged;
        bool kept;
        std::string line;
    } cases[] = {
        {"contiguous above the tip", rows(3, 52), true,
         "info|Resuming sync: 50 staged block(s) #3..#52 kept from the previous session; fetching what the network "
         "has above #52 first"},
        {"with a gap", rows(3, 81, 2), false,
         "info|Discarding 40 staged block(s) #3..#81 from a previous session (tip #4)"},
        {"up to the tip", rows(2, 4), false,
         "info|Discarding 3 staged block(s) #2..#4 from a previous session (tip #4)"},
    };
    for (const auto& c : cases) {
        // A kept region stays in the table after its case, so the rows are removed before the next
        // set is staged.
        temp->deleteAll();
        temp->save(SyncSession::createTemporaryBlocks(c.staged));
        takeLines();
        session->init(SyncMode::LIGHT, target);
        EXPECT_TRUE(logged(c.line)) << c.name;
        EXPECT_EQ(session->getKept().has_value(), c.kept) << c.name;
        EXPECT_EQ(temp->count(), c.kept ? static_cast<int64_t>(c.staged.size()) : 0) << c.name;
        if (c.kept) {
            EXPECT_EQ(session->getKept()->bottom->getHeight(), 3);
            EXPECT_EQ(session->getKept()->top->getHeight(), 52);
            EXPECT_EQ(session->getKept()->count, 50);
        }
    }
    // Rows that do not read back are discarded with a warning.
    temp->deleteAll();
    // The text is proper hex but no block, so these rows get past the hex decoding and fail when
    // they are read as blocks.
    temp->save({std::make_shared<TempBlock>(5, "00ff"), std::make_shared<TempBlock>(6, "00ff")});
    session->init(SyncMode::LIGHT, target);
    EXPECT_FALSE(session->getKept().has_value());
    EXPECT_EQ(temp->count(), 0);
    session->clear();
    EXPECT_FALSE(session->targetHeight().has_value());
    EXPECT_EQ(session->getPagesAdded(), 0);
}

TEST_P(SynchronizerTest, PagesAreStagedFromTheTopDownAndRefusedWhenTheyDoNotFit) {
    ledger->seed({&keyA()});
    for (int i = 0; i < 3; ++i) commitNext();  // epoch 1 holds 2..4
    build();
    // Indexes 0, 1 and 2 hold heights 2, 3 and 4.
    auto blocks = ledger->ctx.blockManager->mainBlocksByEpochIndex(1, SyncMode::LIGHT);
    ASSERT_EQ(blocks.size(), 3u);
    const auto own = ledger->ctx.blockManager->lastGenesisBlock();
    session->init(SyncMode::LIGHT, own);
    // The pair is the epoch to ask for and the lowest height staged so far, with 0 while nothing
    // is staged.
    EXPECT_EQ(session->nextPage(), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_EQ(session->targetHeight(), std::optional<int64_t>(own->getHeight()));

    using R = SyncSession::PageResult;
    EXPECT_EQ(session->add({blocks[2], blocks[1]}), R::STAGED);  // out of order: sorted first
    EXPECT_EQ(session->getMinBlock()->getHeight(), 3);
    EXPECT_TRUE(session->isCompleted());  // its predecessor 2 is stored
    EXPECT_EQ(session->nextPage(), (std::pair<int64_t, int64_t>{1, 3}));
    // Height 4 is staged already, so the page brings nothing new. It is neither an error nor
    // counted among the pages added.
    EXPECT_EQ(session->add({blocks[2]}), R::STALE);
    EXPECT_EQ(session->getPagesAdded(), 1);

    // A page whose top is not the staged minimum's predecessor.
    auto stranger = std::make_shared<MainBlock>(*blocks[0]);
    stranger->setHash("not-the-predecessor");
    // The stranger has the right height, but block 3 names the real block 2 as its predecessor and
    // not this hash. A refused page leaves the session's position alone, so the same page can be
    // asked for again.
    EXPECT_EQ(session->add({stranger}), R::REJECTED);
    EXPECT_EQ(session->nextPage(), (std::pair<int64_t, int64_t>{1, 3}));

    // A first block with a wrong signature fails the light list.
    auto forged = std::make_shared<MainBlock>(*blocks[0]);
    forged->setSignature(blocks[1]->getSignature());
    EXPECT_EQ(session->add({forged}), R::REJECTED);
    // The genuine block 2 still fits after two refusals, which shows that they left nothing
    // behind. The counter reaches 2 because it counts staged pages, not attempts.
    EXPECT_EQ(session->add({blocks[0]}), R::STAGED);
    EXPECT_EQ(temp->count(), 3);
    EXPECT_EQ(session->getPagesAdded(), 2);

    // The same forgery later in a page fails through the light list.
    session->clear();
    session->init(SyncMode::LIGHT, own);
    // This time the forgery is at height 4, above a genuine block 3. The page is refused as a
    // whole, so the good block is not staged either.
    auto forgedLater = std::make_shared<MainBlock>(*blocks[2]);
    forgedLater->setSignature(blocks[1]->getSignature());
    EXPECT_EQ(session->add({blocks[1], forgedLater}), R::REJECTED);
    EXPECT_EQ(temp->count(), 0);

    // A page with only an epoch genesis block is valid without any test.
    session->clear();
    session->init(SyncMode::LIGHT, own);
    EXPECT_EQ(session->add({own}), R::STAGED);
    // Staging the genesis block of epoch 1 finishes that epoch, so the next page is asked for from
    // epoch 0 with no lower bound staged yet.
    EXPECT_EQ(session->nextPage(), (std::pair<int64_t, int64_t>{0, 0}));
    session->clear();
    EXPECT_EQ(temp->count(), 0);
}

// In full mode the page's transaction signatures are verified together before the blocks' own checks: a page with
// one forged signature is refused, whichever checked block holds it, and nothing of it is staged.
TEST_P(SynchronizerTest, AFullPageWithAForgedTransactionSignatureIsRefusedWhereverItStands) {
    ledger->seed({&keyA()});
    for (int i = 0; i < 3; ++i) commitNext();  // epoch 1 holds 2..4
    build();
    const auto blocks = ledger->ctx.blockManager->mainBlocksByEpochIndex(1, SyncMode::FULL);
    ASSERT_EQ(blocks.size(), 3u);
    const auto own = ledger->ctx.blockManager->lastGenesisBlock();
    using R = SyncSession::PageResult;
    struct Case {
        std::optional<std::size_t> forgedAt;  // the block whose reward carries another block's signature
        R result;
    };
    for (const Case& c : {Case{std::nullopt, R::STAGED}, Case{1, R::REJECTED}, Case{2, R::REJECTED}}) {
        SCOPED_TRACE(c.forgedAt ? "forged in block " + std::to_string(*c.forgedAt) : std::string("none forged"));
        std::vector<SyncSession::BlockPtr> page(blocks.begin(), blocks.end());
        if (c.forgedAt) {
            // Both the block and its reward are copied before they are changed, because blocks
            // supplies the genuine page for each case.
            auto forged = std::make_shared<MainBlock>(*blocks[*c.forgedAt]);
            auto reward = std::make_shared<RewardTx>(*forged->getRewardTxList().at(0));
            // Takes a genuine signature made for another reward, so it is well formed but does not
            // fit. Index 1 borrows from block 2, and index 2 wraps round to block 0.
            reward->setSignature(blocks[(*c.forgedAt + 1) % 3]->getRewardTxList().at(0)->getSignature());
            forged->setRewardTxList({reward});
            page[*c.forgedAt] = forged;
        }
        session->clear();
        session->init(SyncMode::FULL, own);
        EXPECT_EQ(session->add(page), c.result);
        EXPECT_EQ(temp->count(), c.result == R::STAGED ? 3 : 0);
    }
    session->clear();
}

TEST_P(SynchronizerTest, AKeptRegionIsJoinedOrProvenWrongByThePagesThatReachIt) {
    ledger->seed({&keyA()});
    for (int i = 0; i < 3; ++i) commitNext();  // tip 4
    build();
    const std::string tip = tipHash();
    // Builds a bare block that carries just a height and its links, which is what joining a kept
    // region depends on.
    auto block = [](int64_t h, std::string prev, std::string hash) {
        return std::make_shared<MainBlock>(T0 + h, h, std::move(prev), std::move(hash), "", "", "", "", "");
    };
    // Left by an earlier catch-up: 5..6 on top of the local tip.
    const auto bottom = block(5, tip, "k5");
    const auto top = block(6, "k5", "k6");
    using R = SyncSession::PageResult;
    // The kept region is k5 and k6 at heights 5 and 6. The first page meets it exactly; the second
    // reaches height 6 with another hash; the third contains k6, but its block 7 names a different
    // predecessor. The last two prove that the region belongs to another chain.
    const struct {
        const char* name;
        std::vector<std::shared_ptr<Block>> page;
        std::optional<std::string> error;
    } cases[] = {
        {"holds the kept top and nothing above", {block(6, "k5", "k6"), block(5, tip, "k5")}, std::nullopt},
        {"reaches down without the kept top", {block(6, "x5", "x6")}, "kept staged region is not on the served chain"},
        {"does not link onto the kept top",
         {block(6, "k5", "k6"), block(7, "elsewhere", "k7")},
         "kept staged region does not link into the chain being fetched"},
    };
    for (const auto& c : cases) {
        temp->deleteAll();
        temp->save(SyncSession::createTemporaryBlocks({bottom, top}));
        session->init(SyncMode::LIGHT, ledger->ctx.blockManager->lastGenesisBlock());
        ASSERT_TRUE(session->getKept().has_value()) << c.name;
        if (c.error) {
            // A wrong region is thrown rather than returned as REJECTED, because asking for the
            // page again would not help: the rows kept from before are what has to go.
            try {
                session->add(c.page);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), *c.error) << c.name;
            }
            EXPECT_TRUE(session->getKept().has_value()) << c.name;  // nothing changed; the caller clears
            EXPECT_EQ(temp->count(), 2) << c.name;
            continue;
        }
        EXPECT_EQ(session->add(c.page), R::STAGED) << c.name;
        EXPECT_EQ(temp->count(), 2) << c.name;  // nothing written
        EXPECT_FALSE(session->getKept().has_value()) << c.name;
        // After the join the session goes on from the bottom of the kept region, not from the
        // page. Block 5 names the stored tip at 4, so there is nothing left to fetch.
        EXPECT_EQ(session->getMinBlock()->getHeight(), 5) << c.name;
        EXPECT_TRUE(session->isCompleted()) << c.name;  // the kept bottom follows the stored tip
        EXPECT_TRUE(logged("info|Continuing below the 2 kept block(s) at #5; completed=true")) << c.name;
    }
    session->clear();
}

// Tests written with TEST_P are templates that do not run until they are instantiated; this line
// does so for the database dialects.
VELMORA_INSTANTIATE_DB_TEST(SynchronizerTest);

}  // namespace
}  // namespace velmora::test
