/*
 * A router is filled with the node information endpoints, and their JSON is compared with the
 * state of a test ledger, a faucet, an update checker and a hardware report. SetUp creates these
 * services once per test, then build() makes the settings and the router, so it has to run before
 * get() or payload(). Tests change the services after build() and ask again, which shows that
 * answers follow the current state. Two tests also read the generated API document.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "support/ledger/TestLedger.h"
#include "velmora/api/docs/OpenApiConfig.h"
#include "velmora/api/rest/NodeInfoEndpoints.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/update/UpdateChecker.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/property/UpdateProperties.h"
#include "velmora/repo/FaucetDripRepo.h"
#include "velmora/service/FaucetService.h"
#include "velmora/service/HardwareInfoService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Drops what it is told to send and reports the peer count a test sets. The network size adds the
// node itself, so 3 connected peers give a size of 4.
struct ConnectedPeers final : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return connected.load(); }
    int32_t networkSize() const override { return connected.load() + 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
    std::atomic<int32_t> connected{0};
};

struct Answer {
    int status;
    Json payload;
};

// Serves both as the start time handed to the endpoints and as the first reading of the ledger
// clock, so uptime begins at 0 and later clock settings read as offsets from it.
constexpr int64_t STARTED_AT = 1'800'000'000'000;

// A node's identity, chain, synchroniser, release check, faucet and host report behind the node information
// endpoints; each test builds the router with the settings it needs.
class NodeInfoEndpointsTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // Stops here when the base fixture skipped or failed, since the return from its SetUp
        // alone would not keep the database from being used below.
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        // The process id and the test name keep the directories of concurrent runs apart.
        dir_ = fs::temp_directory_path() / ("velmora-node-info-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a directory left by an earlier run may still be there and
        // would mix its files with the new ones.
        fs::remove_all(dir_);
        consensus_.setNetworkId("velmora-testnet");
        ledger_ = std::make_unique<test::TestLedger>(db(), consensus_, dir_, std::string(63, '0') + "5", &peers_);
        (*ledger_)->resolveGenesis();
        (*ledger_)->fixChainSpec();
        (*ledger_)->clock->setFixed(STARTED_AT);
        drips_ = std::make_unique<FaucetDripRepo>(db());
        faucet_ = std::make_unique<FaucetService>(faucetProperties_, consensus_, *(*ledger_)->txManager, *drips_, db(),
                                                  *(*ledger_)->chainSpec, *(*ledger_)->clock);
        updateChecker_ = std::make_unique<UpdateChecker>(updateProperties_, *(*ledger_)->clock);
        // The hardware service gets this small directory tree as its root, so the processor and
        // memory files it is pointed at are the ones written here and not those of the machine
        // running the test.
        fs::create_directories(dir_ / "host/proc");
        fs::create_directories(dir_ / "host/sys/block");
        std::ofstream(dir_ / "host/proc/cpuinfo") << "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\n";
        std::ofstream(dir_ / "host/proc/meminfo") << "MemTotal: 100 kB\nMemAvailable: 40 kB\n";
        // The interface list is supplied as well, for the same reason: real interfaces differ from
        // host to host.
        hardware_ = std::make_unique<HardwareInfoService>(dir_ / "host", [] {
            return std::vector<HardwareInfoService::RawInterface>{{"lo", {}}};
        });
    }
    // The router goes first because it answers from the services reset after it. The directory is
    // removed only once the ledger that was given it is gone.
    void TearDown() override {
        router_.reset();
        hardware_.reset();
        updateChecker_.reset();
        faucet_.reset();
        drips_.reset();
        ledger_.reset();
        // With an error code remove_all reports a failure instead of throwing, so a file that
        // cannot be deleted does not keep the base TearDown from running.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        DbFixture::TearDown();
    }

    // May be called several times in a test: each call replaces the settings and the router, while
    // the ledger, faucet and update checker keep their state. The arguments are taken by value so
    // that the protocol version can be appended, which is where the "7" in the expected answers
    // comes from.
    void build(std::vector<std::string> args = {}, bool updateEnabled = true) {
        args.push_back("--node.protocol-version=7");
        settings_ = std::make_unique<Settings>(Settings::load(args, {}));
        // The router's own time is a constant unrelated to the ledger clock, which is the one
        // passed to the endpoints for uptime.
        router_ = std::make_unique<RestRouter>([] { return int64_t{1'790'000'000'000}; });
        LedgerContext& l = **ledger_;
        NodeInfoEndpoints::addTo(*router_,
                                 {*settings_, *l.nodeKeyHolder, *l.nodeConfigurator, *l.chainSpec, *l.genesisHolder,
                                  *l.chainSpecHolder, ledger_->syncStatus,
                                  [this] {
                                      // Copies the whole progress under the lock, so one answer
                                      // cannot mix fields from before and after a change.
                                      std::lock_guard lock(mutex_);
                                      return progress_;
                                  },
                                  peers_, *faucet_, *updateChecker_, updateEnabled, *hardware_, *l.clock, STARTED_AT});
    }

    // Returns the status without judging it, for tests that expect a refusal. The path must carry
    // no query, because it is used as both target and path.
    Answer get(const std::string& path) {
        HttpRequest request;
        request.method = "GET";
        request.target = request.path = path;
        const HttpResponse response = router_->serve(request);
        return {response.status, *Json::parse(response.body).find("payload")};
    }
    // For answers that must be 200. EXPECT is used since ASSERT cannot stand in a function that
    // returns a value; after a failure the test goes on with the refusal's payload, which is also
    // printed.
    Json payload(const std::string& path) {
        Answer answer = get(path);
        EXPECT_EQ(answer.status, 200) << path << " " << answer.payload.write();
        return answer.payload;
    }

    // The ledger receives the consensus properties and the address of the peers, so both are
    // declared before it and outlive it.
    ConsensusProperties consensus_;
    ConnectedPeers peers_;
    fs::path dir_;
    std::unique_ptr<test::TestLedger> ledger_;
    FaucetProperties faucetProperties_;
    std::unique_ptr<FaucetDripRepo> drips_;
    std::unique_ptr<FaucetService> faucet_;
    UpdateProperties updateProperties_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::unique_ptr<HardwareInfoService> hardware_;
    // Guards progress_, which tests write and the progress callback given to the endpoints reads.
    std::mutex mutex_;
    SyncProgress progress_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<RestRouter> router_;
};

TEST_P(NodeInfoEndpointsTest, InfoNamesTheNodeAndItsChainInFieldOrder) {
    build();
    LedgerContext& l = **ledger_;
    const Json info = payload("/api/v1/info");
    // Comparing the written text pins the order and the types of the fields as well as their
    // values. The host is empty because none has been set yet, and the faucet is false because its
    // properties hold no secret so far.
    const std::string expected = R"({"nodeKey":")" + l.nodeKeyHolder->getPublicKeyAsHexString() +
                                 R"(","host":"","port":9199,"networkId":"velmora-testnet","genesisHash":")" +
                                 l.genesisHolder->genesisHash() + R"(","chainSpecDigest":")" +
                                 l.chainSpecHolder->digest() +
                                 R"(","version":"0.1.14","apiVersion":"1.1.0","protocolVersion":"7",)"
                                 R"("syncStatus":"SYNCHRONIZED","faucet":false})";
    EXPECT_EQ(info.write(), expected);

    // The host a peer reported, the status by name and a faucet that runs are read afresh at each request.
    ASSERT_TRUE(l.nodeConfigurator->setExternalHost("node.example"));
    ledger_->syncStatus.status = SyncStatus::NOT_SYNCHRONIZED;
    // Setting the secret is the only change made to the faucet, and it is enough to turn the flag
    // to true without another build().
    faucetProperties_.setSecret(std::string(63, '0') + "7");
    const Json later = payload("/api/v1/info");
    EXPECT_EQ(later.find("host")->asString(), "node.example");
    EXPECT_EQ(later.find("syncStatus")->asString(), "NOT_SYNCHRONIZED");
    EXPECT_TRUE(later.find("faucet")->asBool());
}

TEST_P(NodeInfoEndpointsTest, SyncIsOneProgressSnapshotAndTheConnectedPeers) {
    build();
    struct Case {
        SyncProgress progress;
        int32_t peers;
        std::string expected;
    };
    // The status has to come from the progress snapshot: the ledger's own syncStatus is left alone
    // here, yet PROCESSING and NOT_SYNCHRONIZED are expected in turn.
    const std::vector<Case> cases = {
        {{SyncStatus::SYNCHRONIZED, 1, 0, 1},
         0,
         R"({"syncStatus":"SYNCHRONIZED","tipHeight":1,"stagedBlocks":0,"targetHeight":1,"peers":0})"},
        {{SyncStatus::PROCESSING, 17001, 4200, 34002},
         3,
         R"({"syncStatus":"PROCESSING","tipHeight":17001,"stagedBlocks":4200,"targetHeight":34002,"peers":3})"},
        {{SyncStatus::NOT_SYNCHRONIZED, 9, 0, 12},
         1,
         R"({"syncStatus":"NOT_SYNCHRONIZED","tipHeight":9,"stagedBlocks":0,"targetHeight":12,"peers":1})"},
    };
    for (const Case& c : cases) {
        {
            // The inner block releases the lock before the request is made. The progress callback
            // takes the same mutex, which is not recursive, so holding it across payload() could
            // block the test for good.
            std::lock_guard lock(mutex_);
            progress_ = c.progress;
        }
        peers_.connected = c.peers;
        EXPECT_EQ(payload("/api/v1/info/sync").write(), c.expected);
    }
}

TEST_P(NodeInfoEndpointsTest, UpdateIsNullUntilAManifestWasReadWhetherOrNotTheCheckRuns) {
    // No manifest has been applied yet, so the two answers differ in the enabled flag alone.
    for (const bool enabled : {true, false}) {
        build({}, enabled);
        EXPECT_EQ(payload("/api/v1/info/update").write(),
                  std::string(R"({"currentVersion":"0.1.14","latestVersion":null,"updateAvailable":false,"url":null,)"
                              R"("checkedAt":null,"enabled":)") +
                      (enabled ? "true" : "false") + "}");
    }
    build();
    // Hands the manifest text straight to the checker, so nothing is downloaded. The clock still
    // stands at STARTED_AT, which is therefore the expected checkedAt, and 0.2.0 is newer than
    // 0.1.14.
    updateChecker_->apply(R"({"version":"0.2.0","url":"http://127.0.0.1/velmora.tar.gz"})");
    EXPECT_EQ(payload("/api/v1/info/update").write(),
              R"({"currentVersion":"0.1.14","latestVersion":"0.2.0","updateAvailable":true,)"
              R"("url":"http://127.0.0.1/velmora.tar.gz","checkedAt":1800000000000,"enabled":true})");
}

TEST_P(NodeInfoEndpointsTest, VersionNamesSoftwareApiAndProtocolInThisOrder) {
    build();
    // The protocol version is a JSON string, as it is in the node information, although the
    // argument behind it is a plain 7.
    EXPECT_EQ(payload("/api/v1/info/version").write(),
              R"({"version":"0.1.14","apiVersion":"1.1.0","protocolVersion":"7"})");
}

TEST_P(NodeInfoEndpointsTest, UptimeIsABareNumberOfMillisecondsSinceTheStart) {
    build();
    (*ledger_)->clock->setFixed(STARTED_AT + 1234);
    // The answer is the clock minus the start time: 1234 at first, and 2234 after the clock moves
    // on by 1000. Both come from the same router, so uptime is worked out per request.
    EXPECT_EQ(payload("/api/v1/info/uptime").write(), "1234");
    (*ledger_)->clock->advance(1000);
    EXPECT_EQ(payload("/api/v1/info/uptime").write(), "2234");
}

// Another node reads this payload as its genesis file: it must read back as the very specification in force.
TEST_P(NodeInfoEndpointsTest, GenesisPayloadReadsBackAsTheSpecificationInForce) {
    build();
    // Compares parsed specifications rather than text, so formatting does not matter but a field
    // lost on the way would.
    EXPECT_EQ(GenesisSpec::fromJson(payload("/api/v1/info/genesis")), (*ledger_)->genesisHolder->spec());
}

TEST_P(NodeInfoEndpointsTest, HardwareReportAnswersOnlyWhenEnabledAndIsNeverDocumented) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Leaving the setting out must behave like false, so the report has to be switched on
    // explicitly.
    const std::vector<Case> cases = {
        {{}, 404}, {{"--node.api.hardware-info=false"}, 404}, {{"--node.api.hardware-info=true"}, 200}};
    for (const Case& c : cases) {
        build(c.args);
        const Answer answer = get("/api/v1/info/hardwareInfo");
        EXPECT_EQ(answer.status, c.status) << answer.payload.write();
        if (c.status == 404) {
            EXPECT_EQ(answer.payload.find("message")->asString(),
                      "Hardware info is disabled (node.api.hardware-info=false)");
        } else {
            // The report is produced a second time for the comparison, which relies on the
            // fixture's host files staying unchanged between the two calls.
            EXPECT_EQ(answer.payload.write(), hardware_->hardwareInfo().toJson().write());
        }
        const Json doc = OpenApiConfig("").document(*router_);
        const Json& paths = *doc.find("paths");
        // Checked for the enabled case too, so a route that answers 200 still stays out of the
        // document. Finding the uptime path shows that the list of paths was not simply empty.
        EXPECT_EQ(paths.find("/api/v1/info/hardwareInfo"), nullptr);
        EXPECT_NE(paths.find("/api/v1/info/uptime"), nullptr);
    }
}

// The uptime is documented as a bare 64-bit integer, inside the envelope like every other answer.
TEST_P(NodeInfoEndpointsTest, UptimeIsDocumentedAsAnInteger) {
    build();
    const Json doc = OpenApiConfig("").document(*router_);
    // Each lookup is dereferenced at once, so the whole chain of keys must exist. The last step
    // goes through the envelope's properties to the payload.
    const Json& schema = *doc.find("paths")
                              ->find("/api/v1/info/uptime")
                              ->find("get")
                              ->find("responses")
                              ->find("200")
                              ->find("content")
                              ->find("application/json")
                              ->find("schema");
    EXPECT_EQ(schema.find("properties")->find("payload")->write(), R"({"type":"integer","format":"int64"})");
}

VELMORA_INSTANTIATE_DB_TEST(NodeInfoEndpointsTest);

}  // namespace
}  // namespace velmora
