// Admission into the pending pool and execution plus commit of a full block.
// - BM_SignatureVerify: the raw secp256k1 verify rate, the reference the admission rate is read against
//   (every admission verifies one signature among its intake checks).
// - BM_Admission: signed transfers admitted through VelmoraTxManager::add into an empty pool and into a full one,
//   with 1 and 8 submitting threads; SQLite, and PostgreSQL when VELMORA_TEST_PG names a server. Every
//   repetition admits transactions never seen before into a fresh ledger. The full pool holds 10,000 transfers
//   from 10,000 senders (one each) at fee 0.01; newcomers come 50 per sender at fee 0.02, so each one
//   evicts one of them; the pool's index is loaded before timing (a node reads it once, at its first admission).
//   Full and empty runs, on both dialects, admit as many transactions, enough that a new connection's first
//   statement preparations and the server's first plans of each statement (a node's once) are a small share of
//   the figure.
//   Beside the rate: vs_verify (against one core's verify rate), vs_1thread (8 threads
//   against 1), vs_empty (full pool against empty) and sqlite_x (how many times slower than SQLite).
// - BM_BlockExecuteAndCommit: processTransactions over 100 mixed transactions (70 transfers, 20 token transfers,
//   10 promoter registrations) and the reward, then the store of the block, its states and its transactions;
//   vs_raw is its time against the raw 704-row commit, sqlite_x against the SQLite figure.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <soci/soci.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "BenchReference.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TokenOp.h"

namespace velmora {
namespace {

const std::string kRecipient = "0xcccc000000000000000000000000000000000003";
const std::string kProducer = "0x1111111111111111111111111111111111111111";

struct Wallet {
    explicit Wallet(int index) : privateKey(32, 0) {
        privateKey[0] = 0x41;
        privateKey[30] = static_cast<uint8_t>(index >> 8);
        privateKey[31] = static_cast<uint8_t>(index & 0xff);
        ECKey key(privateKey);
        publicKeyHex = ByteUtils::toHexString(key.getPublic());
        address = key.getAddress();
    }
    std::shared_ptr<UnconfirmedTransferTx> transfer(const ChainSpec& chainSpec, int64_t timestamp, int64_t nonce,
                                                    const char* fee) const {
        auto tx = std::make_shared<UnconfirmedTransferTx>(timestamp, Decimal::parse(fee), address, "", "", "",
                                                          Decimal::parse("1"), kRecipient);
        tx->setNonce(nonce);
        tx->setPublicKey(publicKeyHex);
        tx->setHash(HashUtils::doubleSha256Hex(tx->bytes(chainSpec)));
        tx->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), privateKey));
        return tx;
    }
    Bytes privateKey;
    std::string publicKeyHex;
    std::string address;
};

// A ledger over a fresh, migrated database, with a node key so that blocks can be rewarded.
struct World {
    explicit World(Dialect dialect) : scratch(test::ScratchDatabase::open(dialect, "mp")) {
        consensus.setTimeSlotDuration(12000);
        consensus.setTimeSlotInterval(3000);
        node = std::make_unique<test::TestLedger>(scratch->db(), consensus, scratch->dir() / "key",
                                                  ByteUtils::toHexString(Wallet(7).privateKey));
    }
    LedgerContext& ledger() { return **node; }

    std::unique_ptr<test::ScratchDatabase> scratch;
    ConsensusProperties consensus;
    std::unique_ptr<test::TestLedger> node;
};

bool pgAvailable() {
    const char* pg = std::getenv("VELMORA_TEST_PG");  // NOLINT(concurrency-mt-unsafe)
    return pg != nullptr && *pg != '\0';
}

void BM_SignatureVerify(benchmark::State& state) {
    const Wallet w(1);
    const ChainSpec chainSpec(ConsensusProperties().getNetworkId());
    const auto tx = w.transfer(chainSpec, Clock::systemMillis(), 0, "0.01");
    const Bytes hash = ByteUtils::fromHexString(tx->getHash());
    const Bytes publicKey = ByteUtils::fromHexString(w.publicKeyHex);
    for (auto _ : state) benchmark::DoNotOptimize(SignatureUtils::verify(hash, tx->getSignature(), publicKey));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignatureVerify)->Threads(1)->Threads(8)->UseRealTime();

constexpr int kPerSender = 50;

// One admission world per run of a configuration, with every thread's transactions signed before timing starts.
struct AdmissionSetup {
    std::unique_ptr<World> world;
    std::vector<std::vector<std::shared_ptr<UnconfirmedTransferTx>>> perThread;
};

std::unique_ptr<AdmissionSetup> makeAdmissionSetup(Dialect dialect, bool full, int threads, int64_t perThreadCount) {
    auto setup = std::make_unique<AdmissionSetup>();
    setup->world = std::make_unique<World>(dialect);
    LedgerContext& l = setup->world->ledger();
    std::vector<std::shared_ptr<const State>> funded;
    int index = 1000;  // clear of the node's key
    setup->perThread.resize(threads);
    for (int t = 0; t < threads; ++t) {
        for (int64_t i = 0; i < perThreadCount; i += kPerSender) {
            Wallet wallet(++index);
            funded.push_back(std::make_shared<AccountState>(wallet.address, Decimal::parse("1000000"), 0));
            for (int64_t n = 0; n < kPerSender && i + n < perThreadCount; ++n) {
                setup->perThread[t].push_back(
                    wallet.transfer(*l.chainSpec, l.clock->nowMillis(), n, full ? "0.02" : "0.01"));
            }
        }
    }
    {
        WriteGuard write(*l.chainLock);
        l.stateManager->commit(funded);
    }
    if (full) {
        std::vector<UTransactionRepo::Ptr> raw;
        for (int i = 0; i < 10000; ++i) {
            auto tx = std::make_shared<UnconfirmedTransferTx>(l.clock->nowMillis(), Decimal::parse("0.01"),
                                                              "0xfill" + std::to_string(i), "fill" + std::to_string(i),
                                                              "s", "pk", Decimal::parse("1"), kRecipient);
            raw.push_back(tx);
        }
        l.uTransactionRepo->saveAll(raw);
        // The pool's in-memory index is read from the table once, at a node's first admission; the figure is the
        // admissions that follow.
        l.uTransactionRepo->countOfKind(TransactionKind::TRANSFER);
    }
    return setup;
}

// The setup of the run the calling thread belongs to: the first thread of a run builds a fresh one (the
// threads of the previous run have all returned by then), the others of the run wait for it.
AdmissionSetup& admissionSetup(Dialect dialect, bool full, int threads, int64_t perThreadCount) {
    struct Slot {
        std::unique_ptr<AdmissionSetup> setup;
        int64_t arrivals = 0;
    };
    static std::mutex mutex;
    static std::map<std::tuple<int, bool, int>, Slot> slots;
    std::lock_guard lock(mutex);
    auto& slot = slots[{static_cast<int>(dialect), full, threads}];
    if (slot.arrivals++ % threads == 0) {
        slot.setup.reset();
        slot.setup = makeAdmissionSetup(dialect, full, threads, perThreadCount);
    }
    return *slot.setup;
}

std::string admissionName(Dialect dialect, bool full, int threads) {
    return std::string(dialect == Dialect::SQLITE ? "sqlite" : "postgresql") + (full ? "_full_" : "_empty_") +
           std::to_string(threads);
}

void BM_Admission(benchmark::State& state, Dialect dialect, bool full) {
    if (dialect == Dialect::POSTGRESQL && !pgAvailable()) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    const int64_t perThread = state.max_iterations;
    auto& setup = admissionSetup(dialect, full, state.threads(), perThread);
    auto& mine = setup.perThread[state.thread_index()];
    std::size_t next = 0;
    VelmoraTxManager& txManager = *setup.world->ledger().txManager;
    bench::SteadyClock::time_point start;
    for (auto _ : state) {
        if (next == 0) start = bench::SteadyClock::now();
        txManager.add(mine[next++]);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() != 0) return;
    // Thread 0 leaves the loop after the others (the end is a barrier), so its span covers the whole run.
    const double rate = static_cast<double>(perThread * state.threads()) / bench::secondsSince(start);
    state.counters["pool"] = static_cast<double>(txManager.mempoolSize());
    const std::string name = admissionName(dialect, full, state.threads());
    bench::Figures::record(name, rate);
    bench::ratio(state, "vs_verify", rate, bench::verifyRateOneCore());
    if (state.threads() > 1)
        bench::ratio(state, "vs_1thread", rate, bench::Figures::get(admissionName(dialect, full, 1)));
    if (full)
        bench::ratio(state, "vs_empty", rate, bench::Figures::get(admissionName(dialect, false, state.threads())));
    if (dialect == Dialect::POSTGRESQL) {
        if (auto sqlite = bench::Figures::get(admissionName(Dialect::SQLITE, full, state.threads()))) {
            state.counters["sqlite_x"] = *sqlite / rate;
        }
    }
}

BENCHMARK_CAPTURE(BM_Admission, sqlite_empty, Dialect::SQLITE, false)->Threads(1)->Iterations(400)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, sqlite_empty, Dialect::SQLITE, false)->Threads(8)->Iterations(100)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, sqlite_full, Dialect::SQLITE, true)->Threads(1)->Iterations(400)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, sqlite_full, Dialect::SQLITE, true)->Threads(8)->Iterations(50)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_empty, Dialect::POSTGRESQL, false)
    ->Threads(1)
    ->Iterations(400)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_empty, Dialect::POSTGRESQL, false)
    ->Threads(8)
    ->Iterations(100)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_full, Dialect::POSTGRESQL, true)->Threads(1)->Iterations(400)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_full, Dialect::POSTGRESQL, true)->Threads(8)->Iterations(50)->UseRealTime();

void BM_BlockExecuteAndCommit(benchmark::State& state, Dialect dialect) {
    if (dialect == Dialect::POSTGRESQL && !pgAvailable()) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    World w(dialect);
    LedgerContext& l = w.ledger();
    const std::string treasury = w.consensus.getGenesisAddress();
    std::vector<std::string> senders;
    std::vector<std::shared_ptr<const State>> states;
    states.push_back(std::make_shared<AccountState>(treasury, Decimal::parse("100000000"), 0));
    for (int i = 0; i < 100; ++i) {
        senders.push_back("0x" + std::string(36, 'a') + std::to_string(1000 + i));
        states.push_back(std::make_shared<AccountState>(senders.back(), Decimal::parse("10000000"), 0));
    }
    states.push_back(
        std::make_shared<TokenState>("tok", "SYM", "Name", 0, BigInt(1000000000), BigInt(1000000000), senders[70]));
    for (int i = 70; i < 90; ++i) {
        states.push_back(std::make_shared<TokenBalanceState>("tok", senders[i], BigInt(10000000)));
    }
    {
        WriteGuard write(*l.chainLock);
        l.stateManager->commit(states);
    }

    int64_t height = 0;
    int64_t keySeq = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++height;
        const int64_t nonce = height - 1;
        std::vector<VelmoraTxManager::TxPtr> txs;
        for (int i = 0; i < 100; ++i) {
            const std::string hash = fmt::format("h{}-{}", height, i);
            VelmoraTxManager::TxPtr tx;
            if (i < 70) {
                tx = std::make_shared<TransferTx>(1, Decimal::parse("0.01"), senders[i], hash, "s", "pk",
                                                  Decimal::parse("1"), kRecipient);
            } else if (i < 90) {
                tx =
                    std::make_shared<TokenTx>(1, Decimal::parse("0.01"), senders[i], hash, "s", "pk", TokenOp::TRANSFER,
                                              "tok", "", "", 0, std::nullopt, BigInt(1), kRecipient);
            } else {
                tx = std::make_shared<PromoterTx>(1, Decimal::parse("3"), senders[i], hash, "s", "pk",
                                                  "02" + std::to_string(1000000 + ++keySeq), Decimal::parse("2000"));
            }
            tx->setNonce(nonce);
            txs.push_back(tx);
        }
        // The reward due at this height, capped by the committed treasury.
        const Decimal due = w.consensus.scheduledReward(height);
        txs.push_back(std::make_shared<RewardTx>(1, Decimal(), treasury, "r" + std::to_string(height), "s", "pk", due,
                                                 kProducer));
        auto block = std::make_shared<MainBlock>(1000 + height, height, "p", "b" + std::to_string(height), "s", "pk",
                                                 "tr", "sr", "rr");
        state.ResumeTiming();

        const auto start = bench::SteadyClock::now();
        WriteGuard guard(*l.chainLock);
        l.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            auto receipts = l.txManager->processTransactions(txs, kProducer, height);
            benchmark::DoNotOptimize(receipts);
            l.mainBlockRepo->save(*block);
            l.stateManager->commit(l.statePool->stateList());
            for (auto& tx : txs) {
                tx->setBlock(block);
                l.txManager->commit(tx);
            }
        });
        seconds += bench::secondsSince(start);
    }
    state.SetItemsProcessed(state.iterations() * 101);
    const double millis = seconds * 1000.0 / static_cast<double>(state.iterations());
    bench::Figures::record(std::string("commit_") + (dialect == Dialect::SQLITE ? "sqlite" : "postgresql"), millis);
    bench::ratio(state, "vs_raw", millis, bench::rawBlockCommitMillis(dialect));
    if (dialect == Dialect::POSTGRESQL) bench::ratio(state, "sqlite_x", millis, bench::Figures::get("commit_sqlite"));
}

BENCHMARK_CAPTURE(BM_BlockExecuteAndCommit, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_BlockExecuteAndCommit, postgresql, Dialect::POSTGRESQL)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace
}  // namespace velmora
