// Block building, import and epoch pages on each database dialect.
// SQLite always; PostgreSQL when VELMORA_TEST_PG names a server (a throw-away database is created).
// Beside each time: vs_raw (import against the raw 704-row commit), vs_import (building from a pool of 10,000
// against import), vs_raw_read (a served page, FULL or LIGHT, built and encoded, against reading the same
// page's block, transaction and receipt rows raw) and sqlite_x (how many times the SQLite figure).
#include <benchmark/benchmark.h>
#include <soci/soci.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchReference.h"
#include "service/block/Ledger.h"
#include "support/ledger/ScratchDatabase.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/network/handler/network/codec/MessageEncoder.h"
#include "velmora/network/handler/sync/EpochRequestHandler.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using test::Ledger;
using test::TestKey;

constexpr int kSenders = 1000;
constexpr int kPerSender = 10;  // 10,000 pending transfers
// At 100 transfers a block, this many blocks use up 20,000 transfers, so a pool that is to fill
// all of them needs 20 from each of the 1,000 senders.
constexpr int kPageBlocks = 200;

// The ledger is built on the database inside scratch, so scratch is declared first: members are
// destroyed in reverse order and the ledger goes before its database.
struct BenchLedger {
    std::unique_ptr<test::ScratchDatabase> scratch;
    ConsensusProperties consensus;
    std::unique_ptr<Ledger> ledger;
    std::vector<TestKey> senders;
};

// Returns nullptr when the dialect has no database here, which the benchmarks turn into a skip
// rather than a failure. The tag becomes part of the database name, so each benchmark passes its
// own.
std::unique_ptr<BenchLedger> open(Dialect dialect, const std::string& tag) {
    auto out = std::make_unique<BenchLedger>();
    out->scratch = test::ScratchDatabase::open(dialect, "blocks_" + tag);
    if (!out->scratch) return nullptr;
    // Far more heights than the 200 blocks a page benchmark adds, so those blocks stay in one
    // epoch and a single page request can return them all.
    out->consensus.setEpochHeight(1000);
    out->consensus.setTimeSlotDuration(12000);
    out->consensus.setTimeSlotInterval(3000);
    out->ledger =
        std::make_unique<Ledger>(out->scratch->db(), out->consensus, test::keyA(), out->scratch->dir() / "node");
    out->ledger->seed({&test::keyA()});
    // From here the ledger's time moves only through advanceSlot, so block timestamps do not
    // depend on how fast the machine runs.
    out->ledger->ctx.clock->setFixed(test::GENESIS_TS);
    return out;
}

// Funds the senders and fills the transfer pool with perSender signed transfers of each (10,000 by default).
void fillPool(BenchLedger& b, int perSender = kPerSender) {
    Ledger& l = *b.ledger;
    b.senders.reserve(kSenders);
    // Taken before the transaction opens and held until the function returns, so the accounts, the
    // pool and the index load below are covered by one hold of the chain lock.
    WriteGuard write(*l.ctx.chainLock);
    l.ctx.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        std::vector<std::shared_ptr<const State>> accounts;
        for (int i = 0; i < kSenders; ++i) {
            Bytes secret(32, 0x01);
            // The index is spread over three bytes so that every sender gets a distinct key:
            // sender 999 gets 1, 3 and 231 here, as 999 = 3 * 256 + 231. The first of them stays 1
            // for any index below 65536.
            secret[28] = static_cast<uint8_t>(1 + i / 65536);
            secret[29] = static_cast<uint8_t>(i / 256 % 256);
            secret[30] = static_cast<uint8_t>(i % 256);
            b.senders.emplace_back(secret);
            accounts.push_back(
                std::make_shared<AccountState>(b.senders.back().address(), Decimal::parse("1000.00000000"), 0));
        }
        l.ctx.stateManager->commit(accounts);
        // The nonce is the outer loop: every sender's transfer n enters the pool before any
        // sender's n + 1, and each sender's nonces run from 0 without a gap.
        for (int n = 0; n < perSender; ++n) {
            for (const TestKey& sender : b.senders) l.pendTransfer(sender, n, "0.5");
        }
    });
    // The pool index, as a node loads it at its first admission or block.
    l.ctx.uTransactionRepo->countOfKind(TransactionKind::TRANSFER);
}

// One whole slot as set in open, 12,000 ms + 3,000 ms. The clock is pinned, so without this step
// consecutive blocks would be built at the same instant.
void advanceSlot(BenchLedger& b) { b.ledger->ctx.clock->advance(15000); }

// Records the mean milliseconds of a figure and sets its ratios against the SQLite figure and `reference`.
void report(benchmark::State& state, const std::string& figure, Dialect dialect, double seconds,
            const std::string& referenceName, const std::optional<double>& reference) {
    // The seconds are the total over all iterations: 0.5 s over 20 iterations gives 25 ms.
    const double millis = seconds * 1000.0 / static_cast<double>(state.iterations());
    // The key joins figure and dialect, as in "import_sqlite". Later benchmarks look figures up by
    // exactly this form, so renaming a figure silently drops their ratio.
    bench::Figures::record(figure + "_" + dialectName(dialect), millis);
    if (!referenceName.empty()) bench::ratio(state, referenceName, millis, reference);
    // Present only if the SQLite run of the same figure came earlier in this process; with
    // PostgreSQL alone selected, the counter is left out.
    if (dialect == Dialect::POSTGRESQL)
        bench::ratio(state, "sqlite_x", millis, bench::Figures::get(figure + "_sqlite"));
}

// The built block is never added, so the tip and the pool stay as they were: each iteration
// chooses from the same 10,000 transfers, and one slot step before the loop is enough.
void buildFullBlock(benchmark::State& state, Dialect dialect) {
    auto b = open(dialect, "build");
    if (!b) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    fillPool(*b);
    advanceSlot(*b);
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) {
        auto block = b->ledger->ctx.blockManager->createMainBlock();
        benchmark::DoNotOptimize(block);
        if (block->getTransferTxList().size() != 100) state.SkipWithError("block not full");
    }
    report(state, "build", dialect, bench::secondsSince(start), "vs_import",
           bench::Figures::get(std::string("import_") + dialectName(dialect)));
}

// Each iteration adds its block, so the tip advances and the pool shrinks by the block's
// transfers. The 20 registered iterations take 2,000 of the 10,000, which keeps every block full.
void importFullBlock(benchmark::State& state, Dialect dialect) {
    auto b = open(dialect, "import");
    if (!b) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    fillPool(*b);
    double seconds = 0;
    for (auto _ : state) {
        // Building the block stays out of the library's timing and out of the stopwatch below,
        // which covers add alone and supplies the recorded figure.
        state.PauseTiming();
        advanceSlot(*b);
        auto block = b->ledger->ctx.blockManager->createMainBlock();
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        b->ledger->ctx.blockManager->add(block);
        seconds += bench::secondsSince(start);
    }
    // The raw reference is measured here, after the loop, because it switches the gathering of log
    // writes off while it runs; the imports must be timed with gathering on. It is cached per
    // dialect.
    report(state, "import", dialect, seconds, "vs_raw", bench::rawBlockCommitMillis(dialect));
}

void fullEpochPage(benchmark::State& state, Dialect dialect) {
    auto b = open(dialect, "page");
    if (!b) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    fillPool(*b);
    for (int i = 0; i < 200; ++i) {
        advanceSlot(*b);
        b->ledger->ctx.blockManager->add(b->ledger->ctx.blockManager->createMainBlock());
    }
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) {
        // The timing ends with the page object; converting it to a message and encoding the frame
        // are measured by servedEpochPage.
        auto page = b->ledger->ctx.blockManager->mainBlocksPage(1, SyncMode::FULL, 0, 200);
        if (page.blocks.size() != 200) state.SkipWithError("page not full");
        benchmark::DoNotOptimize(page);
    }
    report(state, "page", dialect, bench::secondsSince(start), "", std::nullopt);
}

// Import first: building is read against it.
// Milliseconds to read one page's rows raw: the blocks, their transactions with the transfer kind rows, and
// their receipts, every column fetched (the median of five reads).
double rawPageReadMillis(Database& database, int64_t low, int64_t high) {
    std::vector<double> millis;
    for (int round = 0; round < 5; ++round) {
        const auto start = bench::SteadyClock::now();
        // Both height bounds are inclusive. Each round reads in a transaction of its own, and the
        // time includes opening and closing it.
        database.inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            std::size_t cells = 0;
            for (const char* sql :
                 {"select * from main_block where height between :l and :h order by height",
                  "select t.*, x.amount, x.data, x.recipient_address from \"transaction\" t join transfer_tx x on "
                  "x.id = t.id join main_block b on b.id = t.block_id where b.height between :l and :h",
                  "select r.* from receipt r join main_block b on b.id = r.block_id where b.height between :l and "
                  ":h"}) {
                soci::rowset<soci::row> rows = (s.prepare << sql, soci::use(low), soci::use(high));
                for (const soci::row& r : rows) {
                    for (std::size_t i = 0; i < r.size(); ++i) {
                        // Looking at every cell makes the loop fetch and walk all rows, and the
                        // count passed to DoNotOptimize keeps that work from being removed.
                        if (r.get_indicator(i) != soci::i_null) ++cells;
                    }
                }
            }
            benchmark::DoNotOptimize(cells);
        });
        millis.push_back(bench::secondsSince(start) * 1000.0);
    }
    std::sort(millis.begin(), millis.end());
    // Index 5 / 2 = 2 is the third of the five sorted times, so one slow first read does not shift
    // the result.
    return millis[millis.size() / 2];
}

// A page of 200 full blocks (100 transfers and the reward each) as served to a peer: read, converted to the
// answer message and encoded into its frame.
void servedEpochPage(benchmark::State& state, Dialect dialect, SyncMode mode) {
    const std::string name = mode == SyncMode::FULL ? "served_full" : "served_light";  // database names: lower case
    auto b = open(dialect, name);
    if (!b) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    // Twice the default, 20 * 1,000 = 20,000 transfers: exactly 100 for each of the 200 blocks.
    fillPool(*b, 2 * kPerSender);
    for (int i = 0; i < kPageBlocks; ++i) {
        advanceSlot(*b);
        b->ledger->ctx.blockManager->add(b->ledger->ctx.blockManager->createMainBlock());
    }
    LedgerContext& ctx = b->ledger->ctx;
    const NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    // The handler's constructor takes an executor, but the benchmark calls answer directly on its
    // own thread.
    LedgerExecutor unused(1, 1);
    const EpochRequestHandler handler(*ctx.blockManager, *ctx.nodeKeyHolder, properties, *ctx.clock, unused);
    const MessageEncoder encoder(properties.getProtocolVersion(), *ctx.clock);
    const EpochRequestMessage request(1, mode, 0);
    std::size_t bytes = 0;
    double encoding = 0;
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) {
        const EpochResponseMessage answer = handler.answer(request, std::nullopt);
        // LIGHT answers must carry no transfers and FULL ones 100. Only the first block is looked
        // at, to keep the check cheap inside the timed loop.
        if (answer.getMainBlocks().size() != kPageBlocks ||
            answer.getMainBlocks().front().getTransferTransactions().size() != (mode == SyncMode::FULL ? 100u : 0u))
            state.SkipWithError("page not as expected");
        const auto encodeStart = bench::SteadyClock::now();
        bytes = encoder.encodeFrame(answer).size();
        encoding += bench::secondsSince(encodeStart);
    }
    // Taken before the raw read below, so that the reference's own time does not count towards the
    // served page.
    const double seconds = bench::secondsSince(start);
    state.counters["frame_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["encode_share"] = encoding / seconds;
    // Heights 2 to 201, the 200 blocks added above; the seeded chain already holds height 1.
    const double raw = rawPageReadMillis(ctx.database, 2, 1 + kPageBlocks);
    report(state, name, dialect, seconds, "vs_raw_read", raw);
}

// Benchmarks run in the order registered, and the ratios depend on it: import comes before build
// for vs_import, and SQLite before PostgreSQL for sqlite_x.
BENCHMARK_CAPTURE(importFullBlock, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(importFullBlock, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(buildFullBlock, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(buildFullBlock, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(fullEpochPage, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(fullEpochPage, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(5);
// A fixed iteration count makes the library call the function once, without trial runs to find a
// count, so the costly setup of 200 imported blocks is not repeated.
BENCHMARK_CAPTURE(servedEpochPage, full_sqlite, Dialect::SQLITE, SyncMode::FULL)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(servedEpochPage, light_sqlite, Dialect::SQLITE, SyncMode::LIGHT)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(servedEpochPage, full_postgresql, Dialect::POSTGRESQL, SyncMode::FULL)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(servedEpochPage, light_postgresql, Dialect::POSTGRESQL, SyncMode::LIGHT)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace velmora
