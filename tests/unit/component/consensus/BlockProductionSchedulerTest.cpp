/*
 * Runs a real BlockProductionScheduler over a real PendingBlockHandler and checks each pass by its
 * log lines, the delays it arms and the messages sent. The ledger, the sync state and the network
 * are doubles that a test scripts before it calls pass(). The timer double records the delay and
 * drops the callback, so a pass happens only when a test asks for one. fresh() rebuilds the node,
 * so any scripting must come after it. Log lines are read back from a ring buffer, cut at the mark
 * that pass() sets.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "component/consensus/ConsensusDoubles.h"
#include "velmora/component/consensus/BlockProductionScheduler.h"
#include "velmora/component/consensus/OwnVoteRecord.h"
#include "velmora/component/consensus/PendingBlockHandler.h"
#include "velmora/property/ConsensusProperties.h"

namespace velmora {
namespace {

using namespace testing_consensus;

// Must equal what FakeLedger::now() returns: tip timestamps are computed from this value, so a
// difference between the two would shift every tip age by that much.
constexpr int64_t kNow = 1'000'000;  // FakeLedger's clock

// Four producers; this node is p[0]; the tip is #10, fresh. Passes are run by hand; armed delays are recorded.
class BlockProductionSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // A new node: every double, the handler and the scheduler built again.
    void fresh() {
        // Assigning a default value clears the added blocks, hooks, flags and promoters at once,
        // while the object keeps its address for the lambdas that capture the fixture.
        ledger = FakeLedger{};
        sync = FakeSync{};
        network.sent.clear();
        armed.clear();
        mark = 0;
        // The buffer keeps the last 64 entries and mark is an index into it, so the slice in
        // lines() holds only while a node logs no more than that in total.
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        // Level and text only: without a timestamp or thread id, whole lines can be compared with
        // fixed strings.
        sink->set_pattern("%l|%v");
        // register_logger() throws if the name is taken, so the logger of the previous node has to
        // go first.
        spdlog::drop("BlockProductionScheduler");
        auto logger = std::make_shared<spdlog::logger>("BlockProductionScheduler", sink);
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(logger);
        for (const auto& p : producers) ledger.promoters.push_back(p.publicKey);
        // By default the slot belongs to another producer, so a pass builds no block unless a test
        // hands the slot to this node.
        ledger.owner = producers[1].publicKey;
        ledger.publicKey = producers[0].publicKey;
        ledger.privateKey = producers[0].key.getPrivate();
        setTipAge(0);
        // The block extends the tip made by setTipAge(): height 11 on hash "tip" at height 10,
        // which FakeSync::isInSync() accepts. The key is read when the factory is called, not
        // here.
        ledger.mainBlockFactory = [this] {
            auto block = std::make_shared<MainBlock>(kNow, 11, "tip", "own", "sig", ledger.publicKey, "", "", "");
            return block;
        };
        // The FakeSync above was replaced, which set its pointer to null, and isInSync()
        // dereferences it.
        sync.ledger = &ledger;
        // One full slot is 12,000 + 3,000 = 15,000 ms, so three slots are 45,000 ms; a tip age of
        // 50,000 lies just past that.
        properties.setTimeSlotDuration(12000);
        properties.setTimeSlotInterval(3000);
        // Every node uses the same path, so the file of the previous one is removed before the new
        // record is built on it.
        std::filesystem::remove(dir.path() / OwnVoteRecord::FILE_NAME);
        // The scheduler was given the handler, and the handler the record, so they are torn down
        // in that order before the record is replaced.
        scheduler.reset();
        handler.reset();
        record = std::make_unique<OwnVoteRecord>(dir.path() / OwnVoteRecord::FILE_NAME);
        handler = std::make_unique<PendingBlockHandler>(ledger, network, sync, properties, reports, *record);
        // The clock lambda reads the member at each call, so a test can change the clock state
        // after the scheduler is built.
        scheduler = std::make_unique<BlockProductionScheduler>(
            ledger, *handler, sync, [this] { return clock; }, properties,
            [this](int64_t delay, std::function<void()>) { armed.push_back(delay); });
    }
    // spdlog's registry is global and outlives the fixture, so the logger is taken out of it for
    // the tests that follow.
    void TearDown() override { spdlog::drop("BlockProductionScheduler"); }

    // Replaces both the tip and the last main block with block #10, dated age ms before kNow: an
    // age of 50,000 gives the timestamp 950,000.
    void setTipAge(int64_t age) {
        auto tip = std::make_shared<MainBlock>(kNow - age, 10, "prev", "tip", "", producers[3].publicKey, "", "", "");
        ledger.tip = ledger.lastMain = tip;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const auto all = sink->last_formatted();
        // Entries before mark belong to earlier passes. The sink's formatter ends each entry with
        // a line break, which is stripped for the comparison.
        for (auto l : std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end())) {
            while (!l.empty() && l.back() == '\n') l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    void pass() {
        // Taken before the pass runs, so that lines() returns only what this pass logs.
        mark = sink->last_formatted().size();
        scheduler->proceedProductionLoop();
    }

    const std::vector<Producer> producers{Producer(1), Producer(2), Producer(3), Producer(4)};
    ConsensusProperties properties;
    FakeLedger ledger;
    FakeSync sync;
    FakeNetwork network;
    FakeReports reports;
    // Declared before the record, handler and scheduler, so it is destroyed after them and the
    // folder outlives its users.
    ScratchDir dir;
    std::unique_ptr<OwnVoteRecord> record;
    std::unique_ptr<PendingBlockHandler> handler;
    // fresh() leaves this as it is, so a test that changes it has to set it for every case, as the
    // table below does.
    ClockSyncStatus clock = ClockSyncStatus::SYNCHRONIZED;
    std::vector<int64_t> armed;
    std::size_t mark = 0;
    std::unique_ptr<BlockProductionScheduler> scheduler;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

// Several rows make more than one condition true, and the expected result shows which check wins.
// In the first, a genesis is due and the slot is this node's own, yet the clock error is all that
// comes out. In the fifth, the stale tip of a non-producer is not re-checked, because the genesis
// is minted first.
TEST_F(BlockProductionSchedulerTest, OnePassPerSituation) {
    const struct {
        const char* name;
        ClockSyncStatus clock;
        SyncStatus ledger;
        bool genesisDue;
        bool ownSlot;
        int64_t tipAge;
        bool producer;
        std::vector<std::string> lines;
        std::size_t tipChecks;
        std::size_t blocksAdded;  // the genesis
        std::size_t proposals;    // the own block, sent on by the handler
    } cases[] = {
        {"clock out of sync, genesis due, own slot",
         ClockSyncStatus::NOT_SYNCHRONIZED,
         SyncStatus::SYNCHRONIZED,
         true,
         true,
         0,
         true,
         {"error|Please set up Time synchronization by the ntp servers"},
         0,
         0,
         0},
        {"ledger processing",
         ClockSyncStatus::SYNCHRONIZED,
         SyncStatus::PROCESSING,
         true,
         true,
         0,
         true,
         {"debug|Ledger is PROCESSING"},
         1,
         0,
         0},
        {"stale tip on a non-producer",
         ClockSyncStatus::SYNCHRONIZED,
         SyncStatus::SYNCHRONIZED,
         false,
         false,
         50000,
         false,
         {"info|No block for 3 slots (local tip #10); re-checking the tip"},
         1,
         0,
         0},
        {"old tip on a producer",
         ClockSyncStatus::SYNCHRONIZED,
         SyncStatus::SYNCHRONIZED,
         false,
         false,
         600000,
         true,
         {},
         0,
         0,
         0},
        {"genesis due on a stale non-producer",
         ClockSyncStatus::SYNCHRONIZED,
         SyncStatus::SYNCHRONIZED,
         true,
         true,
         50000,
         false,
         {"debug|Saving genesis block with hash = genesis-11"},
         0,
         1,
         0},
        {"own slot", ClockSyncStatus::SYNCHRONIZED, SyncStatus::SYNCHRONIZED, false, true, 0, true, {}, 0, 0, 1},
        {"someone else's slot",
         ClockSyncStatus::SYNCHRONIZED,
         SyncStatus::SYNCHRONIZED,
         false,
         false,
         0,
         true,
         {},
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        clock = c.clock;
        sync.status = c.ledger;
        ledger.genesisRequired = c.genesisDue;
        // Has to follow fresh(), which sets the tip age back to 0.
        setTipAge(c.tipAge);
        // The first promoter is this node's own key, so erasing it turns the node into a
        // non-producer.
        if (!c.producer) ledger.promoters.erase(ledger.promoters.begin());
        ledger.owner = c.ownSlot ? ledger.publicKey : producers[1].publicKey;
        pass();
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(sync.tipChecks.size(), c.tipChecks);
        EXPECT_EQ(ledger.added.size(), c.blocksAdded);
        EXPECT_EQ(network.of<PendingBlockMessage>().size(), c.proposals);
        // Every row arms exactly one delay, FakeLedger's default of 1000 ms, even when the pass
        // ends early on an error.
        EXPECT_EQ(armed, (std::vector<int64_t>{1000}));
    }
}

// FakeLedger's clock stands still, so the second pass comes 0 ms after the first re-check, and
// only the scheduler's memory of that re-check can hold it back.
TEST_F(BlockProductionSchedulerTest, StaleTipRecheckWaitsThreeSlotsBeforeItRunsAgain) {
    ledger.promoters.erase(ledger.promoters.begin());
    setTipAge(50000);
    pass();
    EXPECT_EQ(sync.tipChecks.size(), 1U);
    pass();  // within 45,000 ms of the re-check: steps 5 and 6 run instead
    EXPECT_EQ(sync.tipChecks.size(), 1U);
    EXPECT_TRUE(lines().empty());
}

TEST_F(BlockProductionSchedulerTest, GenesisMintResetsTheHandlersSlotNumber) {
    handler->handleCertificate(QuorumCertificateMessage(2, "x", 5, {}, {}));  // verifies not; no effect
    ledger.clockSlot = 5;
    ledger.owner = producers[1].publicKey;
    handler->addBlock(std::make_shared<PendingBlockMessage>());  // enters slot 5
    // Without this the final check would prove little, since a slot number that had never left 0
    // would pass it too.
    ASSERT_EQ(handler->timeSlotNumber(), 5);
    ledger.genesisRequired = true;
    // With the slot its own, the node would also owe a main block; the last check shows that
    // minting the genesis takes the whole pass.
    ledger.owner = ledger.publicKey;
    pass();
    EXPECT_EQ(handler->timeSlotNumber(), 0);
    EXPECT_EQ(network.of<PendingBlockMessage>().size(), 0U);  // no main block in the pass that mints
}

TEST_F(BlockProductionSchedulerTest, FailuresAreLoggedAndTheLoopGoesOn) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> lines;
        std::vector<int64_t> armed;
        std::size_t mark = 0;
    } cases[] = {
        {"building the own block fails",
         [this] {
             ledger.owner = ledger.publicKey;
             // An empty factory makes createMainBlock() throw "no pending pool", the text expected
             // in the log.
             ledger.mainBlockFactory = {};
         },
         {"error|Block creation failure inbound: no pending pool"},
         {1000}},
        {"the slot cannot be read",
         [this] { ledger.slotFails = true; },
         {"error|Block creation failure inbound: no epoch genesis",
          "error|Could not compute the next slot (no epoch genesis); retrying in 1000 ms"},
         {BlockProductionScheduler::RESCHEDULE_FALLBACK_MS}},
        {"the handler refuses while not synchronised",
         [this] {
             ledger.owner = ledger.publicKey;
             // The status changes while the block is being built, after the scheduler has seen a
             // synchronised ledger, so the refusal has to come from the handler.
             ledger.mainBlockFactory = [this] {
                 sync.status = SyncStatus::PROCESSING;
                 return std::make_shared<MainBlock>(kNow, 11, "tip", "own", "sig", ledger.publicKey, "", "", "");
             };
         },
         {"error|Block creation failure inbound: Application is not synchronized!"},
         {1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ledger.nextSlotIn = 1000;
        // Runs after fresh(), which would otherwise wipe out what the case arranges.
        c.arrange();
        pass();
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(armed, c.armed);
    }
}

TEST_F(BlockProductionSchedulerTest, ArmsAtTheNextBoundaryAndNothingOnceStopped) {
    ledger.nextSlotIn = 15000;
    scheduler->init();
    // init() only arms the first boundary; no pass has run yet.
    EXPECT_EQ(armed, (std::vector<int64_t>{15000}));
    scheduler->stop();
    pass();
    // Still the one delay from init(): a pass after stop() logs the shutdown line and arms
    // nothing.
    EXPECT_EQ(armed.size(), 1U);
    EXPECT_EQ(lines(), (std::vector<std::string>{"debug|Slot timer stopped (shutdown)"}));

    // During a pass an unreadable slot leads to the fallback delay, but in init() the exception
    // reaches the caller. A second scheduler is used because the first has been stopped.
    ledger.slotFails = true;
    BlockProductionScheduler failing(
        ledger, *handler, sync, [] { return ClockSyncStatus::SYNCHRONIZED; }, properties,
        [](int64_t, std::function<void()>) {});
    EXPECT_THROW(failing.init(), std::runtime_error);
}

}  // namespace
}  // namespace velmora
