// Commit of one full block's rows in one transaction: the main block, 101 transactions with their kind rows
// (100 transfers and the reward), about 200 states deleted and re-inserted, and 101 receipts; and the first-start
// seeding of an empty, migrated database (the 2,048 seed words and the default genesis).
// SQLite always; PostgreSQL when VELMORA_TEST_PG names a server (a throw-away database is created).
// vs_raw: the time against the same rows written by a raw program with prepared statements; sqlite_x: against
// the SQLite figure; vs_goal (seeding, and a first start's whole database work: open, migrations, schema check
// and seeding): the time against the 30 ms allowed for a cold start's database work.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <soci/soci.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchReference.h"
#include "support/ledger/ScratchDatabase.h"
#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/db/Database.h"
#include "velmora/db/MigrationRunner.h"
#include "velmora/db/SchemaValidator.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/util/Decimal.h"

namespace velmora {
namespace {

constexpr int kTransfers = 100;
constexpr int kStates = 200;

void commitBlock(benchmark::State& state, Dialect dialect) {
    auto bench = test::ScratchDatabase::open(dialect, "db");
    if (!bench) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    Database& db = bench->db();
    MainBlockRepo blocks(db);
    TransactionRepo txs(db);
    StateRepo states(db);
    ReceiptRepo receipts(db);
    std::vector<std::string> addresses;
    std::vector<std::shared_ptr<State>> current;
    for (int i = 0; i < kStates; ++i) {
        addresses.push_back("0x" + std::string(36, 'a') + std::to_string(1000 + i));
        current.push_back(
            std::make_shared<AccountState>(addresses.back(), Decimal::parse("100.00000000"), 0, fmt::format("h{}", i)));
    }
    std::sort(addresses.begin(), addresses.end());
    states.saveAll(current);

    int64_t height = 0;
    double seconds = 0;
    for (auto _ : state) {
        ++height;
        const std::string tag = std::to_string(height);
        auto block =
            std::make_shared<MainBlock>(height, height, "prev" + tag, "hash" + tag, "sig", "pk", "tr", "sr", "rr");
        std::vector<TransactionRepo::Ptr> blockTxs;
        blockTxs.push_back(std::make_shared<RewardTx>(height, Decimal::parse("0E-8"), "0xtreasury", "rw" + tag, "s",
                                                      "pk", Decimal::parse("2.5"), addresses[0]));
        for (int i = 0; i < kTransfers; ++i) {
            blockTxs.push_back(std::make_shared<TransferTx>(
                height, Decimal::parse("0.001"), addresses[i], "t" + tag + "-" + std::to_string(i),
                std::string(140, 's'), std::string(66, 'k'), Decimal::parse("1.5"), addresses[kStates - 1 - i]));
        }
        std::vector<ReceiptRepo::Ptr> blockReceipts;
        for (const auto& t : blockTxs)
            blockReceipts.push_back(std::make_shared<Receipt>(t->getHash(), std::string(512, '0'), "r" + t->getHash()));
        const auto start = bench::SteadyClock::now();
        db.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            blocks.save(*block);
            for (auto& t : blockTxs) t->setBlock(block);
            txs.saveAll(blockTxs);
            states.deleteAllByAddressIn(addresses);
            for (auto& s : current) s->setId(0);
            states.saveAll(current);
            for (auto& r : blockReceipts) r->setBlock(block);
            receipts.saveAll(blockReceipts);
        });
        seconds += bench::secondsSince(start);
    }
    const double millis = seconds * 1000.0 / static_cast<double>(state.iterations());
    const std::string name = dialect == Dialect::SQLITE ? "sqlite" : "postgresql";
    bench::Figures::record(name, millis);
    bench::ratio(state, "vs_raw", millis, bench::rawBlockCommitMillis(dialect));
    if (dialect == Dialect::POSTGRESQL) bench::ratio(state, "sqlite_x", millis, bench::Figures::get("sqlite"));
    state.counters["rows"] = benchmark::Counter(1 + 2 * 101 + 2 * kStates + 101);
}

constexpr double kColdStartGoalMillis = 30.0;

void seedEmptyDatabase(benchmark::State& state, Dialect dialect) {
    const auto inputs = GenesisPropertyInputs::fromEnvironment(
        [](std::string_view) { return std::optional<std::string>(); }, "velmora");
    const GenesisBundle bundle = GenesisMinter::mint(inputs, DatabaseDataInit::GENESIS_SIGNER_SECRET);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scratch = test::ScratchDatabase::open(dialect, "seed");
        if (!scratch) {
            state.SkipWithError("VELMORA_TEST_PG is not set");
            return;
        }
        Database& db = scratch->db();
        SeedWordRepo words(db);
        AccountStateRepo accounts(db);
        PromoterStateRepo promoters(db);
        MainBlockRepo mains(db);
        GenesisBlockRepo geneses(db);
        DatabaseDataInit init(db, words, accounts, promoters, mains, geneses);
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        const auto result = init.init(bundle);
        seconds += bench::secondsSince(start);
        if (!result.seedWordsStored || !result.genesisStored) state.SkipWithError("nothing seeded");
        state.PauseTiming();
        scratch.reset();
        state.ResumeTiming();
    }
    const double millis = seconds * 1000.0 / static_cast<double>(state.iterations());
    const std::string name = std::string("seed_") + (dialect == Dialect::SQLITE ? "sqlite" : "postgresql");
    bench::Figures::record(name, millis);
    bench::ratio(state, "vs_goal", millis, kColdStartGoalMillis);
    if (dialect == Dialect::POSTGRESQL) bench::ratio(state, "sqlite_x", millis, bench::Figures::get("seed_sqlite"));
    state.counters["ms"] = millis;
}

// The server's own time for the migrations, the floor under a first start's migrate step: every script's statements
// as one query in one transaction, on a new database of its own (opened beforehand, not timed). In seconds.
double migrationStatementsAlone() {
    auto scratch = test::ScratchDatabase::open(Dialect::POSTGRESQL, "ddl", false);
    if (!scratch) return 0;
    Database& db = scratch->connect();
    std::string text;
    for (const auto& script : MigrationRunner(db).scripts()) {
        for (const auto& statement : MigrationRunner::splitStatements(script.sql)) text += statement + ";\n";
    }
    const auto start = bench::SteadyClock::now();
    db.inTransaction(TxMode::READ_WRITE, [&](soci::session& s) { s << text; });
    return bench::secondsSince(start);
}

// A first start's whole database work on a new, empty database: opening it, the migrations, the schema check and
// the seeding. On PostgreSQL, ddl_only_ms is the server's time for the scripts alone (see above), measured between
// the starts; floor_vs_goal sets opening plus that time against the goal: what no client can go below.
void coldStart(benchmark::State& state, Dialect dialect) {
    const auto inputs = GenesisPropertyInputs::fromEnvironment(
        [](std::string_view) { return std::optional<std::string>(); }, "velmora");
    const GenesisBundle bundle = GenesisMinter::mint(inputs, DatabaseDataInit::GENESIS_SIGNER_SECRET);
    double seconds = 0;
    // Where a start's time goes: opening, migrations, schema check, seeding.
    double stepSeconds[4] = {0, 0, 0, 0};
    double ddlSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scratch = test::ScratchDatabase::open(dialect, "cold", false);
        if (!scratch) {
            state.SkipWithError("VELMORA_TEST_PG is not set");
            return;
        }
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        auto step = start;
        auto lap = [&](int index) {
            stepSeconds[index] += bench::secondsSince(step);
            step = bench::SteadyClock::now();
        };
        Database& db = scratch->connect();
        lap(0);
        MigrationRunner(db).migrate();
        lap(1);
        SchemaValidator::validate(db);
        lap(2);
        SeedWordRepo words(db);
        AccountStateRepo accounts(db);
        PromoterStateRepo promoters(db);
        MainBlockRepo mains(db);
        GenesisBlockRepo geneses(db);
        const auto result = DatabaseDataInit(db, words, accounts, promoters, mains, geneses).init(bundle);
        lap(3);
        seconds += bench::secondsSince(start);
        if (!result.seedWordsStored || !result.genesisStored) state.SkipWithError("nothing seeded");
        state.PauseTiming();
        scratch.reset();
        if (dialect == Dialect::POSTGRESQL) ddlSeconds += migrationStatementsAlone();
        state.ResumeTiming();
    }
    const double millis = seconds * 1000.0 / static_cast<double>(state.iterations());
    if (dialect == Dialect::POSTGRESQL) {
        const double ddlMillis = ddlSeconds * 1000.0 / static_cast<double>(state.iterations());
        state.counters["ddl_only_ms"] = ddlMillis;
        bench::ratio(state, "floor_vs_goal",
                     stepSeconds[0] * 1000.0 / static_cast<double>(state.iterations()) + ddlMillis,
                     kColdStartGoalMillis);
    }
    const char* steps[4] = {"open_ms", "migrate_ms", "check_ms", "seed_ms"};
    for (int i = 0; i < 4; ++i)
        state.counters[steps[i]] = stepSeconds[i] * 1000.0 / static_cast<double>(state.iterations());
    const std::string name = std::string("cold_") + (dialect == Dialect::SQLITE ? "sqlite" : "postgresql");
    bench::Figures::record(name, millis);
    bench::ratio(state, "vs_goal", millis, kColdStartGoalMillis);
    if (dialect == Dialect::POSTGRESQL) bench::ratio(state, "sqlite_x", millis, bench::Figures::get("cold_sqlite"));
    state.counters["ms"] = millis;
}

void BM_CommitBlockSqlite(benchmark::State& state) { commitBlock(state, Dialect::SQLITE); }
void BM_CommitBlockPostgresql(benchmark::State& state) { commitBlock(state, Dialect::POSTGRESQL); }

void BM_SeedEmptyDatabaseSqlite(benchmark::State& state) { seedEmptyDatabase(state, Dialect::SQLITE); }
void BM_SeedEmptyDatabasePostgresql(benchmark::State& state) { seedEmptyDatabase(state, Dialect::POSTGRESQL); }

BENCHMARK(BM_CommitBlockSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommitBlockPostgresql)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SeedEmptyDatabaseSqlite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeedEmptyDatabasePostgresql)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(coldStart, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(coldStart, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmora
