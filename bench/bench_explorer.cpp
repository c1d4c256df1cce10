// The REST reads of explorers on a ledger of 1,000,000 stored transfers in 10,000 main blocks, produced in turn
// by 1,000 producers whose epoch genesis block lists them all: "/api/v1/explorer/info", a page of 100 of
// "/api/v1/validators" and a page of "/api/v1/validators/active" (which builds the views of the whole producer
// set). Nothing is cached between requests. Each line reports requests per second through the REST frame (route,
// reads, JSON, envelope) and the SQL statements one request runs, counted by SQLite itself.
// Reference (vs_raw): the very statements one request ran, captured with their bound values and replayed through
// a raw sqlite3 connection on the same file (with the node's page cache size), prepared once and stepped to the
// last row; so the ratio is the cost of the node's own layers over the database work they cannot avoid. The
// transaction count is a count(*), linear in the table: its own line shows what it costs alone.
// cost_vs_counts (BM_ExplorerCostVsCounts): the time of one explorer request against the bare exact counts it runs
// (its statements that begin "select count(", replayed the same way), so 1.0 is a request that costs no more than
// its counts.
// SQLite only: the rows are seeded by raw SQL in one transaction, not through admission.
#include <benchmark/benchmark.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchReference.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "support/peer/StaticPeers.h"
#include "velmora/api/rest/ExplorerEndpoints.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rest/ValidatorEndpoints.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {
namespace {

namespace sq = ::sqlite_api;

constexpr int64_t kBlocks = 10'000;
constexpr int64_t kTransfersPerBlock = 100;
constexpr int64_t kProducers = 1'000;
constexpr int64_t kT0 = 1'800'000'000'000;
constexpr const char* kExplorer = "/api/v1/explorer/info";

// Every statement any pooled session begins, and, while capturing, its text with the bound values.
struct StatementTrace {
    std::atomic<int64_t> count{0};
    std::atomic<bool> capturing{false};
    std::mutex mutex;
    std::vector<std::string> captured;

    static int onStatement(unsigned type, void* context, void* statement, void*) {
        auto* self = static_cast<StatementTrace*>(context);
        if (type != SQLITE_TRACE_STMT) return 0;
        self->count.fetch_add(1, std::memory_order_relaxed);
        if (self->capturing.load(std::memory_order_relaxed)) {
            char* sql = sq::sqlite3_expanded_sql(static_cast<sq::sqlite3_stmt*>(statement));
            std::lock_guard lock(self->mutex);
            self->captured.emplace_back(sql != nullptr ? sql : "");
            sq::sqlite3_free(sql);
        }
        return 0;
    }
};

int64_t scalar(soci::session& s, const std::string& sql) {
    int64_t value = 0;
    s << sql, soci::into(value);
    return value;
}

// The rows the endpoint reads, written straight into the tables: main blocks 2..kBlocks+1 on top of the seeded
// genesis, produced round-robin by the producers; each with its reward and kTransfersPerBlock transfers; the
// producers' states; and the epoch-2 genesis block listing the producers.
void seed(Database& db) {
    db.inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
        const int64_t blockBase = scalar(s, "select last_value from velmora_sequence where name = 'block_seq'");
        const int64_t txBase = scalar(s, "select last_value from velmora_sequence where name = 'trans_seq'");
        const int64_t stateBase = scalar(s, "select last_value from velmora_sequence where name = 'state_seq'");
        const int64_t top = kBlocks + 1;
        const int64_t transfers = kBlocks * kTransfersPerBlock;
        const std::string b = std::to_string(blockBase);
        const std::string t = std::to_string(txBase);
        const std::string t0 = std::to_string(kT0);
        const std::string producer = "printf('02%064x', 1 + h % " + std::to_string(kProducers) + ")";
        s << "with recursive b(h) as (select 2 union all select h + 1 from b where h < " + std::to_string(top) +
                 ") insert into main_block (b_timestamp, height, id, hash, previous_hash, public_key, "
                 "receipt_merkle_hash, signature, state_merkle_hash, transaction_merkle_hash) select " +
                 t0 + " + h * 15000, h, " + b + " + h, printf('%064x', h), printf('%064x', h - 1), " + producer +
                 ", 'rr', 'sig', 'sr', 'tr' from b";
        // Transfers: ids txBase+1.., 100 per block; then one reward per block.
        s << "with recursive n(i) as (select 0 union all select i + 1 from n where i < " +
                 std::to_string(transfers - 1) +
                 ") insert into \"transaction\" (fee, block_id, id, nonce, t_timestamp, hash, sender_address, "
                 "sender_key, signature) select 1000000, " +
                 b + " + 2 + i / " + std::to_string(kTransfersPerBlock) + ", " + t + " + 1 + i, i / 5000, " + t0 +
                 " + (2 + i / 100) * 15000, printf('t%063x', i), printf('0x%040x', i % 5000), 'key', 'sig' from n";
        s << "with recursive n(i) as (select 0 union all select i + 1 from n where i < " +
                 std::to_string(transfers - 1) +
                 ") insert into transfer_tx (amount, id, data, recipient_address) select 100000000, " + t +
                 " + 1 + i, null, printf('0x%040x', 5000 + (i * 7) % 5000) from n";
        const std::string r = std::to_string(txBase + transfers);
        s << "with recursive b(h) as (select 2 union all select h + 1 from b where h < " + std::to_string(top) +
                 ") insert into \"transaction\" (fee, block_id, id, nonce, t_timestamp, hash, sender_address, "
                 "sender_key, signature) select 0, " +
                 b + " + h, " + r + " + h, 0, " + t0 +
                 " + h * 15000, printf('r%063x', h), '0x0000000000000000000000000000000000000000', 'key', 'sig' "
                 "from b";
        s << "with recursive b(h) as (select 2 union all select h + 1 from b where h < " + std::to_string(top) +
                 ") insert into reward_tx (reward, id, recipient_address) select 1000000000, " + r +
                 " + h, printf('0x%040x', 10000 + h % " + std::to_string(kProducers) + ") from b";
        const std::string p = std::to_string(kProducers);
        s << "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + p +
                 ") insert into promoter_state (banned, exited, create_date, id, address, hash, slashed_offenses, "
                 "wallet_address) select 0, 0, " +
                 t0 + " + i, " + std::to_string(stateBase) +
                 " + i, printf('02%064x', i), printf('p%063x', i), null, printf('0x%040x', 10000 + i) from n";
        const int64_t genesisId = blockBase + top + 1;
        const std::string g = std::to_string(genesisId);
        s << "insert into genesis_block (b_timestamp, epoch_index, active_anchor_count, height, id, hash, "
             "previous_hash, public_key, signature) values (" +
                 std::to_string(kT0 + (top + 1) * 15000) + ", 2, 0, " + std::to_string(top + 1) + ", " + g +
                 ", 'epoch2', printf('%064x', " + std::to_string(top) + "), '', '')";
        s << "with recursive n(i) as (select 0 union all select i + 1 from n where i < " +
                 std::to_string(kProducers - 1) +
                 ") insert into genesis_promoter (genesis_id, public_key, key_position) select " + g +
                 ", printf('02%064x', i + 1), i from n";
        s << "update velmora_sequence set last_value = " + g + " where name = 'block_seq'";
        s << "update velmora_sequence set last_value = " + std::to_string(txBase + transfers + top) +
                 " where name = 'trans_seq'";
        s << "update velmora_sequence set last_value = " + std::to_string(stateBase + kProducers) +
                 " where name = 'state_seq'";
    });
    db.inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "analyze"; });
}

// The whole ledger over the seeded file, with the explorer endpoint on a router and the trace on every
// session the pool may hand out.
struct World {
    World() {
        scratch = test::ScratchDatabase::open(Dialect::SQLITE, "explorer");
        if (!scratch) throw std::runtime_error("no scratch database");
        ledger = std::make_unique<test::TestLedger>(scratch->db(), consensus, scratch->dir() / "node",
                                                    std::string(63, '0') + "5", &peers);
        (*ledger)->resolveGenesis();
        (*ledger)->fixChainSpec();
        seed(scratch->db());
        supply = std::make_unique<SupplyService>(*(*ledger)->genesisHolder, *(*ledger)->stateManager, settings);
        ExplorerEndpoints::addTo(router, {*(*ledger)->blockManager, *(*ledger)->txManager, peers, *supply});
        ValidatorEndpoints::addTo(router, *(*ledger)->stateManager, *(*ledger)->blockManager, *(*ledger)->mainBlockRepo,
                                  (*ledger)->consensus);
        std::vector<ConnectionPool::Lease> leases;
        for (std::size_t i = 0; i < PoolOptions{}.maxConnections; ++i) {
            leases.push_back(scratch->db().pool().acquire());
            auto* backend = static_cast<soci::sqlite3_session_backend*>(leases.back().session().get_backend());
            sq::sqlite3_trace_v2(backend->conn_, SQLITE_TRACE_STMT, &StatementTrace::onStatement, &trace);
        }
    }

    int serve(const std::string& target) {
        HttpRequest request = HttpRequest::of("GET", target);
        const HttpResponse response = router.serve(request);
        if (response.status != 200) throw std::runtime_error(target + " answered " + std::to_string(response.status));
        return static_cast<int>(response.body.size());
    }

    // The statements of one request as SQLite ran them.
    std::vector<std::string> capture(const std::string& target) {
        {
            std::lock_guard lock(trace.mutex);
            trace.captured.clear();
        }
        trace.capturing = true;
        serve(target);
        trace.capturing = false;
        std::lock_guard lock(trace.mutex);
        return trace.captured;
    }

    std::filesystem::path file() const { return scratch->dir() / "velmora.db"; }

    ConsensusProperties consensus;
    Settings settings = Settings::load({}, {});
    test::StaticPeers peers;
    std::unique_ptr<test::ScratchDatabase> scratch;
    std::unique_ptr<test::TestLedger> ledger;
    std::unique_ptr<SupplyService> supply;
    RestRouter router{[] { return kT0; }};
    StatementTrace trace;
};

World& world() {
    static World w;
    return w;
}

// A raw connection on the same file with the statements prepared once.
class RawReplay {
public:
    RawReplay(const std::filesystem::path& file, const std::vector<std::string>& statements) {
        if (sq::sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open the database file");
        }
        // The page cache of the node's own connections: with SQLite's default a count over the large tables
        // re-reads most of its pages from the file at every run.
        if (sq::sqlite3_exec(db_, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot size the page cache");
        }
        for (const std::string& sql : statements) {
            sq::sqlite3_stmt* stmt = nullptr;
            if (sq::sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
                throw std::runtime_error("cannot prepare " + sql);
            }
            statements_.push_back(stmt);
        }
    }
    ~RawReplay() {
        for (sq::sqlite3_stmt* stmt : statements_) sq::sqlite3_finalize(stmt);
        sq::sqlite3_close(db_);
    }
    RawReplay(const RawReplay&) = delete;
    RawReplay& operator=(const RawReplay&) = delete;

    // Runs every statement to its last row; the number of columns read, so nothing is skipped.
    int64_t run() {
        int64_t read = 0;
        for (sq::sqlite3_stmt* stmt : statements_) {
            int rc = 0;
            while ((rc = sq::sqlite3_step(stmt)) == SQLITE_ROW) {
                const int columns = sq::sqlite3_column_count(stmt);
                for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sq::sqlite3_column_text(stmt, c));
                read += columns;
            }
            if (rc != SQLITE_DONE) throw std::runtime_error(sq::sqlite3_errmsg(db_));
            sq::sqlite3_reset(stmt);
        }
        return read;
    }

private:
    sq::sqlite3* db_ = nullptr;
    std::vector<sq::sqlite3_stmt*> statements_;
};

// The statements of a request that are exact counts.
std::vector<std::string> countsOf(const std::vector<std::string>& statements) {
    std::vector<std::string> counts;
    for (const std::string& sql : statements) {
        if (sql.rfind("select count(", 0) == 0) counts.push_back(sql);
    }
    return counts;
}

// Replays per second of one request's statements through the raw connection (the median of five one-second
// rounds), measured once per target.
double rawReplaysPerSecond(const std::string& target) {
    static std::map<std::string, double> rates;
    if (auto it = rates.find(target); it != rates.end()) return it->second;
    RawReplay raw(world().file(), world().capture(target));
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        int64_t n = 0;
        const auto start = bench::SteadyClock::now();
        while (bench::secondsSince(start) < 1.0) {
            benchmark::DoNotOptimize(raw.run());
            ++n;
        }
        rounds.push_back(static_cast<double>(n) / bench::secondsSince(start));
    }
    std::sort(rounds.begin(), rounds.end());
    return rates[target] = rounds[rounds.size() / 2];
}

void read(benchmark::State& state, const std::string& target) {
    World& w = world();
    const double reference = rawReplaysPerSecond(target);
    const int64_t before = w.trace.count.load();
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) benchmark::DoNotOptimize(w.serve(target));
    const double seconds = bench::secondsSince(start);
    const double rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["statements"] =
        static_cast<double>(w.trace.count.load() - before) / static_cast<double>(state.iterations());
    state.counters["requests_per_s"] = rate;
    bench::ratio(state, "vs_raw", rate, reference);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(read, explorer_info, kExplorer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read, validators_page_100, "/api/v1/validators?size=100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(read, validators_active_page_10, "/api/v1/validators/active?size=10")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The explorer request against its bare counts, in alternating rounds of a quarter second each so that both sides
// of every ratio see the same load; the median of the rounds' ratios of time per request to time per replay of the
// counts.
void BM_ExplorerCostVsCounts(benchmark::State& state) {
    World& w = world();
    RawReplay counts(w.file(), countsOf(w.capture(kExplorer)));
    const auto perRun = [](const auto& run) {
        int64_t n = 0;
        const auto start = bench::SteadyClock::now();
        while (bench::secondsSince(start) < 0.25) {
            run();
            ++n;
        }
        return bench::secondsSince(start) / static_cast<double>(n);
    };
    std::vector<double> ratios;
    for (auto _ : state) {
        const double count = perRun([&] { benchmark::DoNotOptimize(counts.run()); });
        const double request = perRun([&] { benchmark::DoNotOptimize(w.serve(kExplorer)); });
        ratios.push_back(request / count);
        state.counters["request_ms"] = request * 1000.0;
        state.counters["counts_ms"] = count * 1000.0;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["cost_vs_counts"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_ExplorerCostVsCounts)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference alone: the captured statements of the explorer request through the raw connection.
void BM_ExplorerRawReplay(benchmark::State& state) {
    World& w = world();
    const std::vector<std::string> statements = w.capture(kExplorer);
    RawReplay raw(w.file(), statements);
    for (auto _ : state) benchmark::DoNotOptimize(raw.run());
    state.counters["statements"] = static_cast<double>(statements.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExplorerRawReplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the transaction count costs alone, raw: the one figure that grows with the table.
void BM_TransactionCountRaw(benchmark::State& state) {
    RawReplay raw(world().file(), {"select count(*) from \"transaction\""});
    for (auto _ : state) benchmark::DoNotOptimize(raw.run());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransactionCountRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements of one explorer request, printed once with what each costs raw (the best of three runs), so that the
// figure can be read against them.
void BM_ExplorerStatementList(benchmark::State& state) {
    const std::vector<std::string> statements = world().capture(kExplorer);
    for (auto _ : state) benchmark::DoNotOptimize(statements.size());
    std::string label;
    for (const std::string& sql : statements) {
        if (sql.rfind("BEGIN", 0) == 0 || sql.rfind("COMMIT", 0) == 0) {
            label += "\n               " + sql;
            continue;
        }
        RawReplay one(world().file(), {sql});
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = bench::SteadyClock::now();
            benchmark::DoNotOptimize(one.run());
            best = std::min(best, bench::secondsSince(start) * 1000.0);
        }
        char millis[32];
        std::snprintf(millis, sizeof millis, "%9.3f ms  ", best);
        label += "\n  " + std::string(millis) + sql.substr(0, 140);
    }
    state.SetLabel(label);
    state.counters["statements"] = static_cast<double>(statements.size());
}
BENCHMARK(BM_ExplorerStatementList)->Iterations(1);

}  // namespace
}  // namespace velmora
