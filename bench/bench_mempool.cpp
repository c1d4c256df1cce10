// Admission into the pending pool and execution plus commit of a full block.
// - BM_SignatureVerify: the raw secp256k1 verify rate, the reference the admission rate is read against
//   (every admission verifies one signature among its intake checks).
// - BM_Admission: signed transfers admitted through VelmoraTxManager::add into an empty pool and into a full one
//   (10,000 pending, every newcomer evicting one), with 1 and 8 submitting threads; SQLite, and PostgreSQL when
//   VELMORA_TEST_PG names a server.
// - BM_BlockExecuteAndCommit: processTransactions over 100 mixed transactions (70 transfers, 20 token transfers,
//   10 promoter registrations) and the reward, then the store of the block, its states and its transactions.
#include <benchmark/benchmark.h>
#include <soci/soci.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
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

// One admission world per configuration, with every thread's transactions signed before timing starts.
struct AdmissionSetup {
    std::unique_ptr<World> world;
    std::vector<std::vector<std::shared_ptr<UnconfirmedTransferTx>>> perThread;
};

AdmissionSetup& admissionSetup(Dialect dialect, bool full, int threads, int64_t perThreadCount) {
    static std::mutex mutex;
    static std::map<std::tuple<int, bool, int>, std::unique_ptr<AdmissionSetup>> setups;
    std::lock_guard lock(mutex);
    auto& slot = setups[{static_cast<int>(dialect), full, threads}];
    if (slot) return *slot;
    slot = std::make_unique<AdmissionSetup>();
    slot->world = std::make_unique<World>(dialect);
    LedgerContext& l = slot->world->ledger();
    std::vector<std::shared_ptr<const State>> funded;
    int index = 1000 * (threads + (full ? 100 : 0));
    slot->perThread.resize(threads);
    for (int t = 0; t < threads; ++t) {
        for (int64_t i = 0; i < perThreadCount; i += kPerSender) {
            Wallet wallet(++index);
            funded.push_back(std::make_shared<AccountState>(wallet.address, Decimal::parse("1000000"), 0));
            for (int64_t n = 0; n < kPerSender && i + n < perThreadCount; ++n) {
                slot->perThread[t].push_back(
                    wallet.transfer(l.chainSpec, l.clock.nowMillis(), n, full ? "0.02" : "0.01"));
            }
        }
    }
    {
        WriteGuard write(l.chainLock);
        l.stateManager.commit(funded);
    }
    if (full) {
        std::vector<UTransactionRepo::Ptr> raw;
        for (int i = 0; i < 10000; ++i) {
            auto tx = std::make_shared<UnconfirmedTransferTx>(l.clock.nowMillis(), Decimal::parse("0.01"),
                                                              "0xfill" + std::to_string(i), "fill" + std::to_string(i),
                                                              "s", "pk", Decimal::parse("1"), kRecipient);
            raw.push_back(tx);
        }
        l.uTransactionRepo.saveAll(raw);
    }
    return *slot;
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
    VelmoraTxManager& txManager = setup.world->ledger().txManager;
    for (auto _ : state) txManager.add(mine[next++]);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) state.counters["pool"] = static_cast<double>(txManager.mempoolSize());
}

BENCHMARK_CAPTURE(BM_Admission, sqlite_empty, Dialect::SQLITE, false)->Threads(1)->Iterations(400)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, sqlite_empty, Dialect::SQLITE, false)->Threads(8)->Iterations(100)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, sqlite_full, Dialect::SQLITE, true)->Threads(1)->Iterations(40)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, sqlite_full, Dialect::SQLITE, true)->Threads(8)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_empty, Dialect::POSTGRESQL, false)
    ->Threads(1)
    ->Iterations(200)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_empty, Dialect::POSTGRESQL, false)
    ->Threads(8)
    ->Iterations(50)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_full, Dialect::POSTGRESQL, true)->Threads(1)->Iterations(20)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admission, postgresql_full, Dialect::POSTGRESQL, true)->Threads(8)->Iterations(5)->UseRealTime();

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
        WriteGuard write(l.chainLock);
        l.stateManager.commit(states);
    }

    int64_t height = 0;
    int64_t keySeq = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++height;
        const int64_t nonce = height - 1;
        std::vector<VelmoraTxManager::TxPtr> txs;
        for (int i = 0; i < 100; ++i) {
            const std::string hash = "h" + std::to_string(height) + "-" + std::to_string(i);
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

        WriteGuard guard(l.chainLock);
        l.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            auto receipts = l.txManager.processTransactions(txs, kProducer, height);
            benchmark::DoNotOptimize(receipts);
            l.mainBlockRepo.save(*block);
            l.stateManager.commit(l.statePool.stateList());
            for (auto& tx : txs) {
                tx->setBlock(block);
                l.txManager.commit(tx);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * 101);
}

BENCHMARK_CAPTURE(BM_BlockExecuteAndCommit, sqlite, Dialect::SQLITE)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_BlockExecuteAndCommit, postgresql, Dialect::POSTGRESQL)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace
}  // namespace velmora
