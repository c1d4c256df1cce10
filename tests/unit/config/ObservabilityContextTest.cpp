/*
 * Checks the health, metrics and Prometheus answers of an ObservabilityContext built over a test
 * ledger, without starting a whole node. The fixture holds the inputs that the context reads: peer
 * count, sync status, progress and update flag. A test changes one of them, or damages the
 * database, and then reads the answers through healthBody() and samples(). Values are read at the
 * time of the request, so a change shows in the next answer without rebuilding anything. The
 * context must be destroyed before the ledger and the fixture members that its callbacks use.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/DbFixture.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/config/ObservabilityContext.h"
#include "velmora/core/sync/SyncProgress.h"
#include "velmora/property/Settings.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/Json.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Peers the test counts.
struct CountedPeers final : NetworkApiService {
    // Messages are dropped: these tests need only the peer count.
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return connections.load(); }
    // Counts the node itself too, so 2 connections make a network of 3.
    int32_t networkSize() const override { return connections.load() + 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
    std::atomic<int32_t> connections{0};
};

class ObservabilityContextTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // TearDown runs even after this return, and resetting the null pointers there does
        // nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        // The tables must exist before the ledger resolves its genesis block in them.
        migrate();
        dir_ = fs::temp_directory_path() / ("velmora-observability-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // The key is 63 zeros and a 5, a fixed value, so each run works with the same node
        // identity.
        ledger_ = std::make_unique<test::TestLedger>(db(), consensus_, dir_, std::string(63, '0') + "5", &peers_);
        (*ledger_)->resolveGenesis();
        (*ledger_)->fixChainSpec();
        // The context sees later changes to peers_ and to the ledger's sync status, so both must
        // outlive it. The two callbacks capture this and read fixture members on each call.
        observability_ = std::make_unique<ObservabilityContext>(
            ObservabilityContext::Inputs{settings_, **ledger_, peers_, ledger_->syncStatus,
                                         [this] {
                                             // Copies the progress under the lock, so a caller on
                                             // another thread cannot see it half written.
                                             std::lock_guard lock(mutex_);
                                             return progress_;
                                         },
                                         [this] { return updateAvailable_.load(); }});
        // No NodeRuntime is present to run the start step, so the fixture runs it before any test
        // asks for figures.
        observability_->startStep().run();
    }
    void TearDown() override {
        // The context reads from the ledger and therefore goes first. The ledger goes before its
        // directory and the database are taken away.
        observability_.reset();
        ledger_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        DbFixture::TearDown();
    }

    void setProgress(SyncProgress progress) {
        // The sync state has two sources, this status and the progress that the callback returns.
        // Both are set, because changing only one would let the answers contradict each other.
        ledger_->syncStatus.status = progress.status;
        std::lock_guard lock(mutex_);
        progress_ = progress;
    }
    // Every table the block, transaction and producer figures are read from goes missing.
    void loseTheBlockTables() {
        // Renaming makes each query on the old names fail while the connection itself stays good.
        // One transaction covers all the renames, and the quotes are needed because "transaction"
        // is an SQL keyword.
        db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
            for (const std::string table : {"main_block", "genesis_block", "transaction", "unconfirmed_transaction"}) {
                s << "alter table \"" + table + "\" rename to \"lost_" + table + "\"";
            }
        });
    }
    Json healthBody(int expectedStatus) {
        // The expectations record a mismatch but do not stop, so the body is parsed and returned
        // even when the status is wrong.
        const ActuatorResponse response = observability_->actuator.health();
        EXPECT_EQ(response.status, expectedStatus);
        EXPECT_EQ(response.contentType, "application/json");
        return Json::parse(response.body);
    }
    // The samples of the scrape by exported name.
    std::vector<std::pair<std::string, std::string>> samples() {
        // Turns the text format into pairs in the order of the scrape:
        // velmora_block_height{application="velmora"} 1 becomes ("velmora_block_height", "1").
        // Values stay text, so that "Nan" can be compared. Tests pick samples by position, which
        // makes this order matter.
        const ActuatorResponse response = observability_->actuator.prometheus();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, "text/plain; version=0.0.4; charset=utf-8");
        std::vector<std::pair<std::string, std::string>> found;
        std::size_t start = 0;
        while (start < response.body.size()) {
            const std::size_t end = response.body.find('\n', start);
            // If the last line has no newline, end is npos and substr stops at the end of the
            // body. The next line then sets start to the body's size, which ends the loop.
            const std::string line = response.body.substr(start, end - start);
            start = end == std::string::npos ? response.body.size() : end + 1;
            // Lines that begin with # are comments of the format, such as HELP and TYPE, and hold
            // no sample.
            if (line.empty() || line[0] == '#') continue;
            const std::string tag = "{application=\"velmora\"} ";
            const std::size_t at = line.find(tag);
            // A sample without the application tag fails the test and is left out of the result.
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) found.emplace_back(line.substr(0, at), line.substr(at + tag.size()));
        }
        return found;
    }

    ConsensusProperties consensus_;
    // Loaded with no arguments and no overrides, so the defaults apply.
    Settings settings_ = Settings::load({}, {});
    CountedPeers peers_;
    // Guards progress_, which setProgress() writes and the context's callback reads.
    std::mutex mutex_;
    // Status, block height, staged blocks and target height, in that order: a synchronized node at
    // height 1 with nothing staged.
    SyncProgress progress_{SyncStatus::SYNCHRONIZED, 1, 0, 1};
    std::atomic<bool> updateAvailable_{false};
    fs::path dir_;
    std::unique_ptr<test::TestLedger> ledger_;
    // Declared after all that it reads, so it is also destroyed first if TearDown has not reset
    // it.
    std::unique_ptr<ObservabilityContext> observability_;
};

TEST_P(ObservabilityContextTest, AHealthyNodeIsUpWithItsFigures) {
    peers_.connections = 2;
    // Compares the whole text, so the order of the keys is fixed along with the values. The 2
    // comes from the peer count set above.
    EXPECT_EQ(healthBody(200).write(),
              R"({"status":"UP","components":{"velmora":{"status":"UP","details":{"syncStatus":"SYNCHRONIZED",)"
              R"("blockHeight":1,"stagedBlocks":0,"targetHeight":1,"peers":2,"activeProducers":3,)"
              R"("updateAvailable":false}}}})");
    // The same context reports the new flag, which shows that the callback is asked again for each
    // health request.
    updateAvailable_ = true;
    EXPECT_TRUE(
        healthBody(200).find("components")->find("velmora")->find("details")->find("updateAvailable")->asBool());
}

TEST_P(ObservabilityContextTest, ANodeThatIsBehindStaysUpWithItsSyncFigures) {
    struct Case {
        SyncProgress progress;
        const char* details;
    };
    // Being behind is not a fault: both cases still answer 200 and UP. In the second one 40 blocks
    // are staged on the way from height 1 to 17001, and these numbers appear unchanged in the
    // details.
    const Case cases[] = {
        {{SyncStatus::NOT_SYNCHRONIZED, 1, 0, 1},
         R"({"syncStatus":"NOT_SYNCHRONIZED","blockHeight":1,"stagedBlocks":0,"targetHeight":1,)"
         R"("peers":0,"activeProducers":3,"updateAvailable":false})"},
        {{SyncStatus::PROCESSING, 1, 40, 17001},
         R"({"syncStatus":"PROCESSING","blockHeight":1,"stagedBlocks":40,"targetHeight":17001,)"
         R"("peers":0,"activeProducers":3,"updateAvailable":false})"},
    };
    for (const Case& c : cases) {
        setProgress(c.progress);
        const Json body = healthBody(200);
        EXPECT_EQ(body.find("status")->asString(), "UP") << c.progress.toString();
        EXPECT_EQ(body.find("components")->find("velmora")->find("details")->write(), c.details);
        // The third sample is the sync gauge. It is 0 for PROCESSING as well as for
        // NOT_SYNCHRONIZED.
        EXPECT_EQ(samples().at(2), (std::pair<std::string, std::string>{"velmora_sync_synchronized", "0"}));
    }
}

TEST_P(ObservabilityContextTest, ACorruptChainIsDownWithFourDetailsAndGaugesStillReport) {
    (*ledger_)->chainIntegrity->markCorrupt("Dead fork: a quorum of producers does not know the tip");
    // A corrupt chain turns the status into 503, unlike a node that is merely behind.
    const Json body = healthBody(503);
    EXPECT_EQ(body.find("status")->asString(), "DOWN");
    // The sync, peer and producer figures give way to the integrity state, the reason passed to
    // markCorrupt(), the operator's action and the height.
    EXPECT_EQ(body.find("components")->find("velmora")->write(),
              R"({"status":"DOWN","details":{"chainIntegrity":"CORRUPT",)"
              R"("reason":"Dead fork: a quorum of producers does not know the tip",)"
              R"("action":"stop the node, delete its data directory (or its PostgreSQL database) and restart to )"
              R"(resync","blockHeight":1}})");
    // The mark does not touch the stored blocks, so the height gauge can still read the tip.
    EXPECT_EQ(samples().at(0), (std::pair<std::string, std::string>{"velmora_block_height", "1"}));
}

TEST_P(ObservabilityContextTest, AnUnreadableDatabaseIsDownWithTheErrorAndNaNGauges) {
    peers_.connections = 3;
    // The scrape before the damage, as a baseline: the same seven samples in the same order are
    // compared again after the tables are gone.
    EXPECT_EQ(samples(), (std::vector<std::pair<std::string, std::string>>{
                             {"velmora_block_height", "1"},
                             {"velmora_peers_connected", "3"},
                             {"velmora_sync_synchronized", "1"},
                             {"velmora_mempool_size", "0"},
                             {"velmora_transactions", "0"},
                             {"velmora_producers_active", "3"},
                             {"velmora_throughput_tps", "0"},
                         }));
    loseTheBlockTables();

    Json body = healthBody(503);
    EXPECT_EQ(body.find("status")->asString(), "DOWN");
    // Refers into body, so it must not be used after body is assigned again further down.
    const Json& velmora = *body.find("components")->find("velmora");
    EXPECT_EQ(velmora.find("status")->asString(), "DOWN");
    // An assertion rather than an expectation, because the next line takes element 0 and would
    // read past the end of an empty object.
    ASSERT_EQ(velmora.find("details")->asObject().size(), 1u) << body.write();
    EXPECT_EQ(velmora.find("details")->asObject()[0].first, "error");
    // Looks only for the separator, since the database's own wording differs between the engines.
    EXPECT_NE(velmora.find("details")->find("error")->asString().find(": "), std::string::npos);

    // The latch's form reads the tip as well, and fails the same way.
    (*ledger_)->chainIntegrity->markCorrupt("bad block");
    body = healthBody(503);
    // The error replaces the corrupt form's four details, because that form needs the block height
    // too. The path is looked up afresh in the new body.
    EXPECT_EQ(body.find("components")->find("velmora")->find("details")->asObject().at(0).first, "error");

    // The peer and sync gauges do not need the lost tables and keep their values. The other five
    // turn to "Nan" one by one, and the scrape itself still answers 200.
    EXPECT_EQ(samples(), (std::vector<std::pair<std::string, std::string>>{
                             {"velmora_block_height", "Nan"},
                             {"velmora_peers_connected", "3"},
                             {"velmora_sync_synchronized", "1"},
                             {"velmora_mempool_size", "Nan"},
                             {"velmora_transactions", "Nan"},
                             {"velmora_producers_active", "Nan"},
                             {"velmora_throughput_tps", "Nan"},
                         }));
    // JSON has no NaN, so the unreadable value becomes null. The metric is still known and the
    // status stays 200.
    const ActuatorResponse metric = observability_->actuator.metric("velmora.block.height");
    EXPECT_EQ(metric.status, 200);
    EXPECT_EQ(metric.body, R"({"name":"velmora.block.height","description":"Height of the current chain tip",)"
                           R"("value":null,"tags":{"application":"velmora"}})");
}

TEST_P(ObservabilityContextTest, MetricsAreListedAndLookedUpByTheirDottedNames) {
    const ActuatorResponse list = observability_->actuator.metrics();
    EXPECT_EQ(list.status, 200);
    // Sorted by name here, while the scrape keeps a different order that starts with the block
    // height and the peers.
    EXPECT_EQ(list.body, R"({"names":["velmora.block.height","velmora.mempool.size","velmora.peers.connected",)"
                         R"("velmora.producers.active","velmora.sync.synchronized","velmora.throughput.tps",)"
                         R"("velmora.transactions.total"]})");
    EXPECT_EQ(observability_->actuator.metric("velmora.transactions.total").body,
              R"({"name":"velmora.transactions.total","description":"Total confirmed transactions on this node",)"
              R"("value":0,"tags":{"application":"velmora"}})");
    // Lookup takes the dotted name only. The exported form velmora_transactions, which belongs to
    // velmora.transactions.total, is not found.
    EXPECT_EQ(observability_->actuator.metric("velmora_transactions").status, 404);
    EXPECT_EQ(observability_->actuator.info().body, "{}");
}

TEST_P(ObservabilityContextTest, HealthAndScrapesRunOnManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    // The threads only count good rounds, and the test thread judges the total. A single 503,
    // wrong height or "Nan" leaves it below 4 * 10 = 40.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                const ActuatorResponse health = observability_->actuator.health();
                const ActuatorResponse scrape = observability_->actuator.prometheus();
                if (health.status == 200 &&
                    scrape.body.find("velmora_block_height{application=\"velmora\"} 1\n") != std::string::npos &&
                    scrape.body.find("Nan") == std::string::npos) {
                    ++good;
                }
            }
        });
    }
    // The lambdas capture the locals by reference, so each thread must end before the count is
    // read and the locals go away.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);
}

VELMORA_INSTANTIATE_DB_TEST(ObservabilityContextTest);

}  // namespace
}  // namespace velmora
