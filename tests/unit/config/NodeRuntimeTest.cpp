/*
 * Boots a complete NodeRuntime against the fixture's database and checks what a start leaves
 * behind, what its accessors return while it runs, and which configurations make it refuse. Each
 * runtime gets its settings from settingsWith(), which points it at a private temporary directory
 * and at the fixture's own time server. State passes between two runtimes through the database and
 * config.json, so the restart case destroys the first runtime before it builds the second. After
 * stop(), and after a failed start, the accessors tried here throw std::logic_error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "support/ntp/SntpResponder.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/core/genesis/GenesisMismatchException.h"
#include "velmora/component/network/ClockChecker.h"
#include "velmora/component/update/UpdateChecker.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/config/NodeRuntime.h"
#include "velmora/config/ObservabilityContext.h"
#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/service/FaucetService.h"
#include "velmora/util/ChainSpec.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::DbFixture;

class NodeRuntimeTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // The base SetUp can skip or fail the test. Returning here leaves dir_ empty, and TearDown
        // still runs and copes with that.
        if (IsSkipped() || HasFatalFailure()) return;
        // The name of a parameterised test contains a slash, so this path is more than one level
        // deep and needs create_directories to make the parents.
        dir_ = fs::temp_directory_path() / ("velmora-runtime-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same id could hold a config.json, and
        // the node would then load that key instead of starting fresh.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing, so the base TearDown still
        // runs.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        DbFixture::TearDown();
    }

    Settings settingsWith(std::vector<std::string> extra = {}) const {
        // Ephemeral peer-to-peer and HTTP ports, and a root node nothing listens on: runtimes of tests running
        // side by side neither collide on a port nor meet. The network-time check asks a server on loopback, and
        // the release check fetches nothing.
        std::vector<std::string> args{"--velmora.datasource.url=" + settings().url,
                                      "--node.config-path=" + (dir_ / "config.json").string(),
                                      "--node.port=0",
                                      "--server.port=0",
                                      "--node.root-nodes=127.0.0.1:1",
                                      "--node.ntp-servers=" + ntp_.entry(),
                                      "--node.update.enabled=false"};
        // The user inside the URL: the settings file's username default would win over it.
        const std::string& url = settings().url;
        if (const auto scheme = url.find("://"), at = url.find('@');
            scheme != std::string::npos && at != std::string::npos) {
            const std::string credentials = url.substr(scheme + 3, at - scheme - 3);
            args.push_back("--velmora.datasource.username=" + credentials.substr(0, credentials.find(':')));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return Settings::load(args, {});
    }

    fs::path dir_;
    // Belongs to the fixture, so it answers for as long as any runtime in a test body lives.
    test::SntpResponder ntp_;
};

TEST_P(NodeRuntimeTest, StartsOnAnEmptyDatabaseAndAgainOnTheSeededOne) {
    std::string genesisHash;
    std::string nodeKey;
    {
        NodeRuntime runtime(settingsWith());
        runtime.start();
        genesisHash = runtime.genesisHolder().genesisHash();
        nodeKey = runtime.nodeKeyHolder().getPublicKeyAsHexString();
        EXPECT_EQ(runtime.ledger().chainSpec->getGenesisHash(), genesisHash);
        EXPECT_EQ(runtime.chainSpecHolder().digest().size(), 64u);
        EXPECT_TRUE(fs::exists(dir_ / "config.json"));
        // The gauges are registered at start and read the running ledger.
        const ActuatorEndpoints& actuator = runtime.observability().actuator;
        EXPECT_EQ(actuator.health().status, 200);
        // The leading newline ties the match to the start of a line, and the trailing one keeps a
        // height such as 10 from passing as 1.
        EXPECT_NE(actuator.prometheus().body.find("\nvelmora_block_height{application=\"velmora\"} 1\n"),
                  std::string::npos);
        runtime.stop();
        runtime.stop();  // idempotent
        EXPECT_THROW(runtime.genesisHolder(), std::logic_error);
    }
    // Read through the fixture's own connection after the runtime is gone, so these rows really
    // were stored.
    EXPECT_EQ(SeedWordRepo(db()).count(), 2048);
    EXPECT_EQ(GenesisBlockRepo(db()).count(), 1);

    NodeRuntime again(settingsWith());
    again.start();
    EXPECT_EQ(again.genesisHolder().genesisHash(), genesisHash);
    EXPECT_EQ(again.nodeKeyHolder().getPublicKeyAsHexString(), nodeKey);  // loaded from config.json
    // Still one row: the second start found the stored genesis block and added none.
    EXPECT_EQ(GenesisBlockRepo(db()).count(), 1);
}

TEST_P(NodeRuntimeTest, AMismatchStopsTheStartAndStoresNothing) {
    // Sixty-four times "a" is well formed as a hash but differs from the genesis hash the node
    // arrives at, so the start fails on the comparison.
    NodeRuntime runtime(settingsWith({"--velmora.genesis.hash=" + std::string(64, 'a')}));
    EXPECT_THROW(runtime.start(), GenesisMismatchException);
    EXPECT_THROW(runtime.genesisHolder(), std::logic_error);
    EXPECT_EQ(GenesisBlockRepo(db()).count(), 0);
    EXPECT_EQ(SeedWordRepo(db()).count(), 0);
}

TEST_P(NodeRuntimeTest, TheFirstClockCheckEndsBeforeTheStartReturns) {
    const struct {
        int64_t offset;
        ClockSyncStatus status;
    } cases[] = {{0, ClockSyncStatus::SYNCHRONIZED}, {5000, ClockSyncStatus::NOT_SYNCHRONIZED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        ntp_.setOffset(c.offset);
        // Both rounds share one responder, so its count is taken as a baseline. Exactly one more
        // request right after start() shows that the check ran once and was not left to a later
        // moment.
        const int64_t asked = ntp_.requests();
        NodeRuntime runtime(settingsWith());
        runtime.start();
        EXPECT_EQ(ntp_.requests(), asked + 1);
        EXPECT_EQ(runtime.clockChecker().getStatus(), c.status);
        runtime.stop();
        EXPECT_THROW(runtime.clockChecker(), std::logic_error);
    }
}

TEST_P(NodeRuntimeTest, TheOperationsServicesStartWithTheNode) {
    // A faucet key on the main network: the node starts with the faucet refused. The release check is off.
    const std::string secret(63, '0');
    // Sixty-three zeros and a 7 give 64 hex digits, the number 7, which is a usable key. That is
    // why an address is present although the faucet stays disabled.
    NodeRuntime runtime(settingsWith({"--velmora.faucet.secret=" + secret + "7"}));
    runtime.start();
    EXPECT_FALSE(runtime.faucet().enabled());
    EXPECT_TRUE(runtime.faucet().address().has_value());
    EXPECT_EQ(runtime.updateChecker().info(), (UpdateInfo{"0.1.14", std::nullopt, false, std::nullopt, std::nullopt}));
    runtime.stop();
    EXPECT_THROW(runtime.faucet(), std::logic_error);

    // A faucet key that cannot sign stops the start, naming the setting and not its value.
    const std::string unusable = "deadbeefzz";
    NodeRuntime broken(settingsWith({"--velmora.faucet.secret=" + unusable}));
    // Caught by hand because the message matters as well as the type. Comparing the whole text
    // also proves that the key's value does not appear in it.
    try {
        broken.start();
        ADD_FAILURE() << "started with an unusable faucet key";
    } catch (const SettingsException& e) {
        EXPECT_STREQ(e.what(), "velmora.faucet.secret is not a usable private key");
    }
}

VELMORA_INSTANTIATE_DB_TEST(NodeRuntimeTest);

}  // namespace
}  // namespace velmora
