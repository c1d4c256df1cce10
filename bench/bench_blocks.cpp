// Block building, import and epoch pages on each database dialect.
// SQLite always; PostgreSQL when VELMORA_TEST_PG names a server (a throw-away database is created).
// Beside each time: vs_raw (import against the raw 704-row commit), vs_import (building from a pool of 10,000
// against import) and sqlite_x (how many times the SQLite figure).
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

namespace velmora {
namespace {

using test::Ledger;
using test::TestKey;

constexpr int kSenders = 1000;
constexpr int kPerSender = 10;  // 10,000 pending transfers

struct BenchLedger {
    std::unique_ptr<test::ScratchDatabase> scratch;
    ConsensusProperties consensus;
    std::unique_ptr<Ledger> ledger;
    std::vector<TestKey> senders;
};

std::unique_ptr<BenchLedger> open(Dialect dialect, const std::string& tag) {
    auto out = std::make_unique<BenchLedger>();
    out->scratch = test::ScratchDatabase::open(dialect, "blocks_" + tag);
    if (!out->scratch) return nullptr;
    out->consensus.setEpochHeight(1000);
    out->consensus.setTimeSlotDuration(12000);
    out->consensus.setTimeSlotInterval(3000);
    out->ledger =
        std::make_unique<Ledger>(out->scratch->db(), out->consensus, test::keyA(), out->scratch->dir() / "node");
    out->ledger->seed({&test::keyA()});
    out->ledger->ctx.clock.setFixed(test::GENESIS_TS);
    return out;
}

// Funds the senders and fills the transfer pool with 10,000 signed transfers.
void fillPool(BenchLedger& b) {
    Ledger& l = *b.ledger;
    b.senders.reserve(kSenders);
    WriteGuard write(l.ctx.chainLock);
    l.ctx.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        std::vector<std::shared_ptr<const State>> accounts;
        for (int i = 0; i < kSenders; ++i) {
            Bytes secret(32, 0x01);
            secret[28] = static_cast<uint8_t>(1 + i / 65536);
            secret[29] = static_cast<uint8_t>(i / 256 % 256);
            secret[30] = static_cast<uint8_t>(i % 256);
            b.senders.emplace_back(secret);
            accounts.push_back(
                std::make_shared<AccountState>(b.senders.back().address(), Decimal::parse("1000.00000000"), 0));
        }
        l.ctx.stateManager.commit(accounts);
        for (int n = 0; n < kPerSender; ++n) {
            for (const TestKey& sender : b.senders) l.pendTransfer(sender, n, "0.5");
        }
    });
}

void advanceSlot(BenchLedger& b) { b.ledger->ctx.clock.advance(15000); }

// Records the mean milliseconds of a figure and sets its ratios against the SQLite figure and `reference`.
void report(benchmark::State& state, const std::string& figure, Dialect dialect, double seconds,
            const std::string& referenceName, const std::optional<double>& reference) {
    const double millis = seconds * 1000.0 / static_cast<double>(state.iterations());
    bench::Figures::record(figure + "_" + dialectName(dialect), millis);
    if (!referenceName.empty()) bench::ratio(state, referenceName, millis, reference);
    if (dialect == Dialect::POSTGRESQL)
        bench::ratio(state, "sqlite_x", millis, bench::Figures::get(figure + "_sqlite"));
}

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
        auto block = b->ledger->ctx.blockManager.createMainBlock();
        benchmark::DoNotOptimize(block);
        if (block->getTransferTxList().size() != 100) state.SkipWithError("block not full");
    }
    report(state, "build", dialect, bench::secondsSince(start), "vs_import",
           bench::Figures::get(std::string("import_") + dialectName(dialect)));
}

void importFullBlock(benchmark::State& state, Dialect dialect) {
    auto b = open(dialect, "import");
    if (!b) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    fillPool(*b);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        advanceSlot(*b);
        auto block = b->ledger->ctx.blockManager.createMainBlock();
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        b->ledger->ctx.blockManager.add(block);
        seconds += bench::secondsSince(start);
    }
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
        b->ledger->ctx.blockManager.add(b->ledger->ctx.blockManager.createMainBlock());
    }
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) {
        auto page = b->ledger->ctx.blockManager.mainBlocksPage(1, SyncMode::FULL, 0, 200);
        if (page.blocks.size() != 200) state.SkipWithError("page not full");
        benchmark::DoNotOptimize(page);
    }
    report(state, "page", dialect, bench::secondsSince(start), "", std::nullopt);
}

// Import first: building is read against it.
BENCHMARK_CAPTURE(importFullBlock, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(importFullBlock, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(buildFullBlock, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(buildFullBlock, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(fullEpochPage, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(fullEpochPage, postgresql, Dialect::POSTGRESQL)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmora
