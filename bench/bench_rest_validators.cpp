// The validator listings at 1,000 producers over 100,000 main blocks, half of the producers never having produced
// one: a page of 100 of "/api/v1/validators" and a page of "/api/v1/validators/active", which builds the views
// of the whole producer set first. Each view reads the latest epoch genesis block and the producer's highest
// block; nothing is cached between requests. The reference is the same request without the (public_key, height)
// index, measured in the same run; each benchmark also reports the SQL statements one request runs.
#include <benchmark/benchmark.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <string>

#include "BenchReference.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rest/ValidatorEndpoints.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"

namespace {

using namespace velmora;

constexpr int kProducers = 1000;
constexpr int kBlocks = 100000;
constexpr const char* kIndex = "idx_mainblock_producer";

void exec(Database& db, const std::string& sql) {
    db.inTransaction(TxMode::READ_WRITE, [&](soci::session& s) { s << sql; });
}

// Rows written straight into the tables: the listings read them and never check their hashes.
struct World {
    World() : scratch(test::ScratchDatabase::open(Dialect::SQLITE, "rest-validators")) {
        consensus.setEpochHeight(17000);
        node = std::make_unique<test::TestLedger>(scratch->db(), consensus, scratch->dir() / "key", "");
        Database& db = scratch->db();
        const std::string producers = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                      std::to_string(kProducers) + ") ";
        exec(db, "insert into promoter_state (create_date, id, address, hash, wallet_address) " + producers +
                     "select 1000 + i, i, 'key' || i, 'h' || i, '0xwallet' || i from n");
        exec(db,
             "insert into genesis_block (b_timestamp, epoch_index, active_anchor_count, height, id, hash) values (500, "
             "1, 1, 1, 1, 'g1')");
        exec(db, "insert into genesis_promoter (genesis_id, public_key, key_position) " + producers +
                     "select 1, 'key' || i, i - 1 from n");
        // The first half of the producers take turns; the others have produced nothing.
        exec(db,
             "insert into main_block (b_timestamp, height, id, hash, public_key) with recursive n(i) as (select 1 "
             "union all select i + 1 from n where i < " +
                 std::to_string(kBlocks) + ") select 1000 + i, 1 + i, 2 + i, 'b' || i, 'key' || (1 + i % " +
                 std::to_string(kProducers / 2) + ") from n");
        exec(db, "analyze");
        ValidatorEndpoints::addTo(router, *node->context->stateManager, *node->context->blockManager,
                                  *node->context->mainBlockRepo, node->context->consensus);
    }

    HttpResponse serve(const std::string& target) {
        HttpRequest request = HttpRequest::of("GET", target);
        return router.serve(request);
    }

    std::unique_ptr<test::ScratchDatabase> scratch;
    ConsensusProperties consensus;
    std::unique_ptr<test::TestLedger> node;
    RestRouter router{&Clock::systemMillis};
};

World& world() {
    static World w;
    return w;
}

int countStatement(unsigned, void* counter, void*, void*) {
    ++*static_cast<int64_t*>(counter);
    return 0;
}

// The statements one request runs: its reads join one outer transaction, so they all run on its connection.
int64_t statementsOf(World& w, const std::string& target) {
    int64_t count = 0;
    w.scratch->db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        auto* backend = static_cast<soci::sqlite3_session_backend*>(s.get_backend());
        sqlite_api::sqlite3_trace_v2(backend->conn_, SQLITE_TRACE_STMT, &countStatement, &count);
        w.serve(target);
        sqlite_api::sqlite3_trace_v2(backend->conn_, 0, nullptr, nullptr);
    });
    return count;
}

void listing(benchmark::State& state, const std::string& name, const std::string& target, bool indexed) {
    World& w = world();
    if (!indexed) exec(w.scratch->db(), std::string("drop index ") + kIndex);
    if (w.serve(target).status != 200) state.SkipWithError("the listing did not answer 200");
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) benchmark::DoNotOptimize(w.serve(target));
    const double rate = static_cast<double>(state.iterations()) / bench::secondsSince(start);
    state.counters["requests_per_s"] = rate;
    state.counters["statements"] = static_cast<double>(statementsOf(w, target));
    bench::Figures::record(name + (indexed ? "_indexed" : "_unindexed"), rate);
    if (indexed) bench::ratio(state, "vs_unindexed", rate, bench::Figures::get(name + "_unindexed"));
    if (!indexed) exec(w.scratch->db(), std::string("create index ") + kIndex + " on main_block (public_key, height)");
}

// The reference of each pair first.
BENCHMARK_CAPTURE(listing, page_unindexed, "page", "/api/v1/validators?size=100", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(listing, page_indexed, "page", "/api/v1/validators?size=100", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(listing, active_unindexed, "active", "/api/v1/validators/active?size=10", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(listing, active_indexed, "active", "/api/v1/validators/active?size=10", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
