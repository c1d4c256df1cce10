/*
 * Exercises the operations endpoints over actual HTTP: a migrated database feeds a ledger, the
 * ledger feeds the observability objects, and the controller turns those into routes on a loopback
 * server. The tests then send raw requests and compare status, content type and body. Setup builds
 * this chain from the bottom up and teardown takes it apart from the top down. One test changes
 * the ledger while the server runs, and another starts extra servers with different exposure
 * settings beside the fixture's own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "support/http/LoopbackClient.h"
#include "support/ledger/TestLedger.h"
#include "support/peer/StaticPeers.h"
#include "velmora/api/actuator/ActuatorController.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/config/ObservabilityContext.h"
#include "velmora/property/Settings.h"
#include "velmora/service/network/NetworkApiService.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LoopbackClient;

// The operations endpoints of a real ledger, served over loopback HTTP.
class ActuatorControllerTest : public test::DbFixture {
protected:
    // The base setup may skip or fail, and a return inside it does not stop this function, so the
    // state is checked before the database is used.
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        // The process id and the test name keep concurrent runs and neighbouring tests out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("velmora-actuator-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A reused process id could lead to a directory left by an earlier run, so it is cleared
        // before the ledger gets it.
        fs::remove_all(dir_);
        // The ledger is given a pointer to peers_, which is declared before it and therefore
        // outlives it.
        ledger_ = std::make_unique<test::TestLedger>(db(), consensus_, dir_, std::string(63, '0') + "5", &peers_);
        (*ledger_)->resolveGenesis();
        (*ledger_)->fixChainSpec();
        // Both callbacks return constants: synchronised at height 1, and false. With the empty
        // peer list this makes the health body predictable enough to be compared as complete text.
        observability_ = std::make_unique<ObservabilityContext>(
            ObservabilityContext::Inputs{settings_, **ledger_, peers_, ledger_->syncStatus,
                                         [] {
                                             return SyncProgress{SyncStatus::SYNCHRONIZED, 1, 0, 1};
                                         },
                                         [] { return false; }});
        observability_->startStep().run();
        controller_ =
            std::make_unique<ActuatorController>(observability_->actuator, ActuatorController::exposedBy(settings_));
        // No port is chosen here; clients ask the server for it once it has started.
        HttpServer::Options options;
        options.host = "127.0.0.1";
        options.workerThreads = 2;
        server_ = std::make_unique<HttpServer>(options);
        // The routes are registered before the start, so no request can meet a half-filled table.
        for (HttpServer::Route& route : controller_->routes()) server_->addRoute(std::move(route));
        server_->start();
    }
    // GoogleTest runs this even when setup returned early, so server_ may still be null. The
    // server goes first, so that no worker is serving a request while the controller, the
    // observability objects or the ledger are destroyed. The directory is removed only after the
    // ledger has been released, and the error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        controller_.reset();
        observability_.reset();
        ledger_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        DbFixture::TearDown();
    }

    // Opens a new connection for each call. Extra headers are passed as raw lines, each with its
    // own closing CRLF.
    LoopbackClient::Response get(const std::string& path, const std::string& headers = "") {
        LoopbackClient client(server_->port());
        return client.exchange(LoopbackClient::get(path, headers));
    }

    ConsensusProperties consensus_;
    // Loaded without arguments, so these are the defaults; the exposure test shows that they serve
    // all five paths it lists.
    Settings settings_ = Settings::load({}, {});
    test::StaticPeers peers_;
    fs::path dir_;
    std::unique_ptr<test::TestLedger> ledger_;
    std::unique_ptr<ObservabilityContext> observability_;
    std::unique_ptr<ActuatorController> controller_;
    std::unique_ptr<HttpServer> server_;
};

constexpr const char* kJson = "application/json";
constexpr const char* kPrometheus = "text/plain; version=0.0.4; charset=utf-8";

// Compares complete bodies where they are predictable and a fragment where the scrape output or
// the health details are longer than the point being made.
TEST_P(ActuatorControllerTest, ServesEachEndpointAsItIsWithoutEnvelope) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* contentType;  // null: not checked
        // The body, or (when `whole` is false) a part of it.
        std::string body;
        bool whole = true;
    };
    // There are two kinds of 404 here. An unknown or empty meter name reaches the controller and
    // gets a JSON error, while a path that merely continues an endpoint's name, such as metricsx,
    // matches no route and gets an empty body. The JSON side knows meters by dotted names only:
    // velmora.transactions.total is exported as velmora_transactions, and asking for the latter
    // fails. A scraper that prefers OpenMetrics still receives the plain text format.
    const Case cases[] = {
        {"health", LoopbackClient::get("/actuator/health"), 200, kJson,
         R"({"status":"UP","components":{"velmora":{"status":"UP","details":{"syncStatus":"SYNCHRONIZED",)"
         R"("blockHeight":1,"stagedBlocks":0,"targetHeight":1,"peers":0,"activeProducers":3,)"
         R"("updateAvailable":false}}}})"},
        {"info", LoopbackClient::get("/actuator/info"), 200, kJson, "{}"},
        {"meter names", LoopbackClient::get("/actuator/metrics"), 200, kJson,
         R"({"names":["velmora.block.height","velmora.mempool.size","velmora.peers.connected",)"
         R"("velmora.producers.active","velmora.sync.synchronized","velmora.throughput.tps",)"
         R"("velmora.transactions.total"]})"},
        {"one meter by its dotted name", LoopbackClient::get("/actuator/metrics/velmora.transactions.total"), 200,
         kJson,
         R"({"name":"velmora.transactions.total","description":"Total confirmed transactions on this node",)"
         R"("value":0,"tags":{"application":"velmora"}})"},
        {"meter by its exported name", LoopbackClient::get("/actuator/metrics/velmora_transactions"), 404, kJson,
         R"({"error":"No such metric"})"},
        {"meter name below a meter", LoopbackClient::get("/actuator/metrics/velmora.block.height/x"), 404, kJson,
         R"({"error":"No such metric"})"},
        {"empty meter name", LoopbackClient::get("/actuator/metrics/"), 404, kJson, R"({"error":"No such metric"})"},
        {"scrape as a scraper asks for it",
         LoopbackClient::get("/actuator/prometheus",
                             "Accept: application/openmetrics-text;version=1.0.0;q=0.75,"
                             "text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n"),
         200, kPrometheus,
         "# HELP velmora_block_height Height of the current chain tip\n# TYPE velmora_block_height gauge\n"
         "velmora_block_height{application=\"velmora\"} 1\n",
         false},
        {"scrape lists the renamed gauge", LoopbackClient::get("/actuator/prometheus"), 200, kPrometheus,
         "\nvelmora_transactions{application=\"velmora\"} 0\n", false},
        {"path continuing a meter endpoint", LoopbackClient::get("/actuator/metricsx"), 404, nullptr, ""},
        {"path continuing the scrape", LoopbackClient::get("/actuator/prometheus/x"), 404, nullptr, ""},
        {"query string ignored", LoopbackClient::get("/actuator/health?verbose=1"), 200, kJson, R"({"status":"UP")",
         false},
        {"only GET", "POST /actuator/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405, nullptr,
         ""},
        {"JSON endpoint asked for text", LoopbackClient::get("/actuator/health", "Accept: text/html\r\n"), 406, nullptr,
         ""},
    };
    for (const Case& c : cases) {
        LoopbackClient client(server_->port());
        const auto response = client.exchange(c.request);
        EXPECT_EQ(response.result_int(), c.status) << c.name;
        // The 405 rows, the 406 rows and the unrouted paths leave the content type open.
        if (c.contentType) {
            EXPECT_EQ(response[boost::beast::http::field::content_type], c.contentType) << c.name;
        }
        if (c.whole) {
            EXPECT_EQ(response.body(), c.body) << c.name;
        } else {
            EXPECT_NE(response.body().find(c.body), std::string::npos) << c.name << ": " << response.body();
        }
    }
}

// The chain is marked corrupt after the server has started, so the 503 shows that health is worked
// out per request and not remembered from startup.
TEST_P(ActuatorControllerTest, ACorruptChainAnswers503) {
    (*ledger_)->chainIntegrity->markCorrupt("bad block");
    const auto response = get("/actuator/health");
    EXPECT_EQ(response.result_int(), 503);
    // Searching backwards from position 0 can match only at index 0, which makes this a prefix
    // test. DOWN has to appear both at the top and in the component.
    EXPECT_EQ(response.body().rfind(R"({"status":"DOWN","components":{"velmora":{"status":"DOWN",)", 0), 0u)
        << response.body();
    // The gauges still report.
    EXPECT_NE(get("/actuator/prometheus").body().find("velmora_block_height{application=\"velmora\"} 1\n"),
              std::string::npos);
}

// Refusal means a missing header, not an error status: the request is still answered with 200, and
// a browser then withholds the response from the foreign page.
TEST_P(ActuatorControllerTest, GrantsNoCrossOriginAccess) {
    for (const char* path : {"/actuator/health", "/actuator/prometheus", "/actuator/metrics/velmora.mempool.size"}) {
        const auto response = get(path, "Origin: http://elsewhere.invalid\r\n");
        EXPECT_EQ(response.result_int(), 200) << path;
        EXPECT_EQ(response.count(boost::beast::http::field::access_control_allow_origin), 0u) << path;
    }
}

// Exposure is decided when the routes are built, so each case needs its own controller and server.
// The fixture's actuator is shared, and the fixture's server keeps running on another port.
TEST_P(ActuatorControllerTest, ServesOnlyTheEndpointsTheSettingsExpose) {
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> served;  // of the paths below
    };
    const std::vector<std::string> paths = {"/actuator/health", "/actuator/info", "/actuator/metrics",
                                            "/actuator/metrics/velmora.block.height", "/actuator/prometheus"};
    // The space after the comma must not spoil the second name. Exposing metrics opens both the
    // list and the single-meter path, and an empty value exposes nothing, unlike leaving the
    // setting out.
    const Case cases[] = {
        {{}, {paths.begin(), paths.end()}},
        {{"--management.endpoints.web.exposure.include=health, prometheus"},
         {"/actuator/health", "/actuator/prometheus"}},
        {{"--management.endpoints.web.exposure.include=metrics"},
         {"/actuator/metrics", "/actuator/metrics/velmora.block.height"}},
        {{"--management.endpoints.web.exposure.include="}, {}},
    };
    for (const Case& c : cases) {
        const ActuatorController controller(observability_->actuator,
                                            ActuatorController::exposedBy(Settings::load(c.args, {})));
        HttpServer::Options options;
        options.host = "127.0.0.1";
        options.workerThreads = 1;
        HttpServer server(options);
        for (HttpServer::Route& route : controller.routes()) server.addRoute(std::move(route));
        server.start();
        // Each case requests all the paths, so an endpoint that is served without being exposed
        // fails as surely as one that is missing.
        for (const std::string& path : paths) {
            LoopbackClient client(server.port());
            EXPECT_EQ(client.exchange(LoopbackClient::get(path)).result_int(), c.served.contains(path) ? 200 : 404)
                << path << " with " << (c.args.empty() ? "the defaults" : c.args[0]);
        }
        // The checks in the loop are non-fatal, so this line is reached even after a mismatch.
        server.stop();
    }
}

// The TEST_P bodies above run only through an instantiation, so the suite depends on this line.
VELMORA_INSTANTIATE_DB_TEST(ActuatorControllerTest);

}  // namespace
}  // namespace velmora
