/*
 * Checks which accounts count as non-circulating and that the circulating supply is the maximum
 * supply minus their balances. The first tests need no ledger: they cover building the list from
 * genesis and project addresses, reading those addresses from the settings, and splitting the
 * text. The fixture then starts a ledger with known genesis allocations, and the last tests run
 * whole reports on it. Balances come from committed state, so a pending transfer must not change a
 * report and a commit must change the next one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/block/Ledger.h"
#include "support/DbFixture.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/property/Settings.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Constants.h"

namespace velmora::test {
namespace {

using Candidates = std::vector<SupplyService::Candidate>;

const std::string TREASURY = SupplyService::TREASURY_ADDRESS;
const std::string F = "0xf0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";
const std::string E = "0xe0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0";
const std::string W1 = "0xaAaAaAaAaAaAaAaAaAaAaAaAaAaAaAaAaAaAaAaA";
const std::string W2 = "0xbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string P = "0xcccccccccccccccccccccccccccccccccccccccc";
// Serves both as a block hash inside the test genesis and as the key of the per-genesis settings
// entry.
const std::string HASH = std::string(64, 'a');

// Builds a genesis with one anchor per wallet; repeated wallets stay repeated, so that the
// candidate list has something to merge.
GenesisSpec spec(std::vector<std::string> wallets, bool founder, bool distribution) {
    std::vector<GenesisAnchorSpec> anchors;
    for (auto& w : wallets) anchors.emplace_back("02" + std::string(64, '1'), w, "1000000");
    GenesisSpec s("velmora-test", 1, "02" + std::string(64, '2'), anchors, "treasury", GenesisBlockPin("m", "s"),
                  GenesisBlockPin(HASH, ""));
    if (founder) s = s.withFounder(GenesisAllocation(F, "7500000"));
    if (distribution) s = s.withDistribution(GenesisAllocation(E, "12000000"));
    // The development fund is set in each test genesis and appears in no expected list, which
    // shows that it is not a candidate. Its address is P with the last character replaced by "d".
    return s.withDevFund(GenesisAllocation(P.substr(0, 41) + "d", "5"));
}

std::string upper(std::string address) {
    // Starts after "0x" so that the prefix keeps its case.
    for (std::size_t i = 2; i < address.size(); ++i) address[i] = static_cast<char>(std::toupper(address[i]));
    return address;
}

TEST(SupplyCandidates, ListTreasuryAllocationsAnchorsAndProjectAddressesOnceEach) {
    struct Case {
        const char* name;
        GenesisSpec genesis;
        std::vector<std::string> project;
        Candidates expected;
    };
    // Order is fixed: treasury, founder, ecosystem, validators, then project addresses. An address
    // already listed is skipped whatever its letter case, so the first label and spelling win: W1
    // given again as a project address stays a validator. Even the 0X prefix matches 0x, and a
    // text that is no address is kept once.
    const Case cases[] = {
        {"no project addresses",
         spec({W1, W2}, true, true),
         {},
         {{"treasury", TREASURY}, {"founder", F}, {"ecosystem", E}, {"validator", W1}, {"validator", W2}}},
        {"no founder or distribution allocation",
         spec({W1}, false, false),
         {},
         {{"treasury", TREASURY}, {"validator", W1}}},
        {"two anchors sharing a wallet",
         spec({W1, W1, W2}, false, true),
         {},
         {{"treasury", TREASURY}, {"ecosystem", E}, {"validator", W1}, {"validator", W2}}},
        {"a project address equal to an anchor wallet but for letter case",
         spec({W1}, false, false),
         {P, upper(W1), "0x" + W1.substr(2)},
         {{"treasury", TREASURY}, {"validator", W1}, {"project", P}}},
        {"the treasury spelt with 0X, and a text that is no address given twice",
         spec({}, false, false),
         {"0X0000000000000000000000000000000000000000", "not-an-address", "not-an-address"},
         {{"treasury", TREASURY}, {"project", "not-an-address"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupplyService::candidates(c.genesis, c.project), c.expected);
    }
}

TEST(SupplyProjectAddresses, ComeFromTheGeneralSettingOrTheEntryForThisGenesis) {
    const std::string general = "--" + std::string(SupplyService::PROJECT_ADDRESSES_KEY) + "=";
    const std::string ofThis = "--" + std::string(SupplyService::PROJECT_ADDRESSES_OF_PREFIX) + HASH + "=";
    const std::string ofOther =
        "--" + std::string(SupplyService::PROJECT_ADDRESSES_OF_PREFIX) + std::string(64, 'b') + "=";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // A general setting with content replaces the per-genesis entry and is not merged with it. If
    // it is empty or blank, the entry counts, but only when its key ends in the hash of this
    // genesis.
    const Case cases[] = {
        {"neither setting", {}, {}},
        {"the general setting alone", {general + P}, {P}},
        {"the general setting wins over the entry", {general + P, ofThis + W2}, {P}},
        {"a blank general setting counts as absent", {general + "  \t ", ofThis + W2}, {W2}},
        {"an empty general setting counts as absent", {general, ofThis + W2}, {W2}},
        {"an entry for another genesis never applies", {ofOther + W2}, {}},
        {"blanks, an empty piece and a trailing comma", {ofThis + "  " + P + " ,, " + W1 + "  ,"}, {P, W1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupplyService::projectAddresses(Settings::load(c.args, {}), HASH), c.expected);
    }
}

TEST(SupplyProjectAddresses, ReadTheSettingsFileMapKeyedByTheQuotedHash) {
    // The hash is a quoted key in a nested map here, and must be found just like the flat
    // command-line key of the test above.
    const std::string yaml =
        "velmora:\n  supply:\n    project-addresses-of:\n      \"" + HASH + "\": \"" + P + ", " + W2 + "\"\n";
    const Settings::FileSource files = [&](std::string_view name) -> std::optional<std::string> {
        if (name == Settings::BASE_FILE) return yaml;
        // Any other file name is reported as absent, so only the base file feeds the settings.
        return std::nullopt;
    };
    EXPECT_EQ(SupplyService::projectAddresses(Settings::load({}, {}, files), HASH), (std::vector<std::string>{P, W2}));
}

TEST(SupplySplit, KeepsOrderAndCaseAndDropsEmptyPieces) {
    EXPECT_EQ(SupplyService::splitAddresses(""), std::vector<std::string>{});
    // Pieces are trimmed before the emptiness check, so blanks between commas yield no address.
    EXPECT_EQ(SupplyService::splitAddresses(" , ,"), std::vector<std::string>{});
    EXPECT_EQ(SupplyService::splitAddresses(" B ,a"), (std::vector<std::string>{"B", "a"}));
}

// A ledger whose genesis has founder and distribution allocations and a development fund.
class SupplyServiceTest : public DbFixture {
protected:
    const TestKey& founder = keyB();
    const std::string distribution = "0xd1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1";
    const std::string devFund = "0xdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef";

    void SetUp() override {
        DbFixture::SetUp();
        // The base SetUp may have skipped or failed, and then there is no database to migrate.
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        consensus = ConsensusProperties::fromSettings(Settings::load({}, {}));
        // The counter separates the tests of one process, the process id separates processes that
        // run side by side.
        dir = std::filesystem::temp_directory_path() /
              ("velmora-supply-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir);
        // Filled before the context is made, because the function passed to it below reads this
        // map. The fund's value is the address and the amount joined by a colon.
        genesisSettings = {{GenesisPropertyInputs::FOUNDER_KEY, founder.address()},
                           {GenesisPropertyInputs::DISTRIBUTION_KEY, distribution},
                           {GenesisPropertyInputs::DEV_FUND_KEY, devFund + ":250.5"}};
        auto inputs = ledgerInputs(consensus, writeNodeConfig(dir, keyA().secretHex()), quiet, syncStatus);
        // The lambda holds a pointer to the fixture, so the context must not outlive it; TearDown
        // resets the context first.
        inputs.genesisEnvironment = [this](std::string_view key) -> std::optional<std::string> {
            auto it = genesisSettings.find(std::string(key));
            if (it == genesisSettings.end()) return std::nullopt;
            return it->second;
        };
        // Brings the ledger up step by step; the tests then use the genesis, the state and the
        // chain spec that these calls leave in the context.
        ctx = std::make_unique<LedgerContext>(inputs, db());
        ctx->loadLocalConfig();
        ctx->resolveGenesis();
        ctx->loadNodeKey();
        ctx->fixChainSpec();
    }
    void TearDown() override {
        ctx.reset();
        std::error_code ec;
        // dir is still empty when SetUp returned early, and then there is nothing to remove.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        DbFixture::TearDown();
    }
    // Static because googletest makes a new fixture object for each test, so an ordinary member
    // would start at 0 every time.
    static std::atomic<int>& counter() {
        static std::atomic<int> c{0};
        return c;
    }

    // The context is declared last and so is destroyed before the members it was built with.
    ConsensusProperties consensus;
    std::filesystem::path dir;
    std::map<std::string, std::string> genesisSettings;
    PeerGateway quiet;
    FixedSyncStatus syncStatus;
    std::unique_ptr<LedgerContext> ctx;
};

TEST_P(SupplyServiceTest, ReportsCommittedBalancesAndCirculatesWhatTheListedAccountsDoNotHold) {
    // The second address is the founder in other letters, which must not become a bucket of its
    // own and be subtracted twice.
    const Settings settings = Settings::load(
        {"--" + std::string(SupplyService::PROJECT_ADDRESSES_KEY) + "=" + P + "," + upper(founder.address())}, {});
    const SupplyService supply(*ctx->genesisHolder, *ctx->stateManager, settings);
    const GenesisSpec& genesis = ctx->genesisHolder->spec();

    const SupplyResponse report = supply.report();
    EXPECT_EQ(report.total, Constants::getMAX_SUPPLY());
    EXPECT_EQ(report.total.toString(), "1E+8");
    std::vector<std::string> labels;
    Decimal sum;
    for (const auto& bucket : report.nonCirculating) {
        labels.push_back(bucket.label + " " + bucket.address);
        sum = sum + bucket.balance;
    }
    std::vector<std::string> expected = {"treasury " + TREASURY, "founder " + founder.address(),
                                         "ecosystem " + distribution};
    for (const auto& anchor : genesis.anchors()) expected.push_back("validator " + anchor.walletAddress());
    expected.push_back("project " + P);  // the founder's upper-case spelling is not listed again
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(report.nonCirculating[1].balance, Decimal::parse("7500000.00000000"));
    EXPECT_EQ(report.nonCirculating.back().balance, Decimal()) << "an address without an account: 0 at scale 0";
    // The genesis allocations use up the supply, so what the listed accounts do not hold is
    // exactly the fund's 250.5.
    EXPECT_EQ(report.circulating, Decimal::parse("250.50000000")) << "the development fund circulates";
    EXPECT_EQ(report.circulating, report.total - sum);
    EXPECT_EQ(supply.circulating(), report.circulating);
    // The value is written as a bare JSON number with its trailing zeros, not as a quoted string.
    EXPECT_EQ(report.toJson().find("circulating")->write(), "250.50000000");

    // A pending transfer changes nothing; a committed state does, on the next report.
    auto pending = std::make_shared<UnconfirmedTransferTx>(ctx->clock->nowMillis(), Decimal::parse("0.01000000"),
                                                           founder.address(), "", "", founder.publicHex(),
                                                           Decimal::parse("100.00000000"), P);
    pending->setNonce(0);
    Ledger::sign(*pending, founder, *ctx->chainSpec);
    ctx->txManager->add(pending);
    EXPECT_EQ(supply.report(), report);
    {
        // The commit runs under the write side of the chain lock; the block ends the hold before
        // the next report is made.
        WriteGuard write(*ctx->chainLock);
        std::vector<std::shared_ptr<const State>> states{
            std::make_shared<AccountState>(P, Decimal::parse("40.00000000"), 0)};
        ctx->stateManager->commit(states);
    }
    const SupplyResponse after = supply.report();
    EXPECT_EQ(after.nonCirculating.back().balance, Decimal::parse("40.00000000"));
    // P now holds 40 and the total stays at the maximum supply, so 250.5 - 40 = 210.5 circulates.
    EXPECT_EQ(after.circulating, Decimal::parse("210.50000000"));
}

TEST_P(SupplyServiceTest, ConcurrentFirstReportsAllSeeTheSameProjectList) {
    const Settings settings = Settings::load({"--" + std::string(SupplyService::PROJECT_ADDRESSES_KEY) + "=" + P}, {});
    // A new service that has not reported yet, so the threads race on its very first use.
    const SupplyService supply(*ctx->genesisHolder, *ctx->stateManager, settings);
    constexpr int kThreads = 4;
    // Sized in advance so that each thread writes only its own element and the vector never moves
    // while they run.
    std::vector<SupplyResponse> reports(kThreads);
    {
        // The inner block joins the threads at its end, before the reports are read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                try {
                    reports[static_cast<std::size_t>(i)] = supply.report();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            });
        }
    }
    for (const auto& report : reports) {
        // A thread that failed leaves an empty report, and calling back() on an empty list is
        // undefined.
        ASSERT_FALSE(report.nonCirculating.empty());
        EXPECT_EQ(report, reports.front());
        EXPECT_EQ(report.nonCirculating.back().address, P);
    }
}

VELMORA_INSTANTIATE_DB_TEST(SupplyServiceTest);

}  // namespace
}  // namespace velmora::test
