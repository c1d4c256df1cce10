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

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/ledger/NodeParts.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TxStack.h"
#include "velmora/component/core/NodeConfig.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/service/transaction/confirmed/RewardTxService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora {
namespace {

const std::string kRecipient = "0xcccc000000000000000000000000000000000003";
const std::string kProducer = "0x1111111111111111111111111111111111111111";

class NoProducers : public EpochProducers {
public:
    std::vector<std::string> promotersPublicKeys() const override { return {}; }
};

struct Wallet {
    explicit Wallet(int index) : privateKey(32, 0) {
        privateKey[0] = 0x41;
        privateKey[30] = static_cast<uint8_t>(index >> 8);
        privateKey[31] = static_cast<uint8_t>(index & 0xff);
        ECKey key(privateKey);
        publicKeyHex = ByteUtils::toHexString(key.getPublic());
        address = key.getAddress();
    }
    std::shared_ptr<UnconfirmedTransferTx> transfer(int64_t nonce, const char* fee) const {
        auto tx = std::make_shared<UnconfirmedTransferTx>(Clock::nowMillis(), Decimal::parse(fee), address, "", "", "",
                                                          Decimal::parse("1"), kRecipient);
        tx->setNonce(nonce);
        tx->setPublicKey(publicKeyHex);
        tx->setHash(HashUtils::doubleSha256Hex(tx->bytes()));
        tx->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), privateKey));
        return tx;
    }
    Bytes privateKey;
    std::string publicKeyHex;
    std::string address;
};

// The transaction subsystem over a fresh, migrated ledger.
struct World {
    explicit World(Dialect dialect) : scratch(test::ScratchDatabase::open(dialect, "mp")), db(&scratch->db()) {
        consensus.setTimeSlotDuration(12000);
        consensus.setTimeSlotInterval(3000);
        states = std::make_unique<test::StateStack>(*db, pool, consensus);
        manager = &states->manager;
        stack = std::make_unique<test::TxStack>(
            test::TxStackInputs{*db, consensus, pool, *manager, states->promoters, states->tokens, states->balances,
                                crypto.service, network, guard,
                                [this]() -> const EpochProducers& { return producers; }},
            nullptr);
        rewardRepo = &stack->rewardRepo;
        uRepo = &stack->uTxRepo;
        mainRepo = &stack->mainBlockRepo;
    }
    // The reward service needs a node key; it is made apart so the world stays free of key files.
    void finish(RewardTxService& rewards) {
        stack->finish(rewards);
        txManager = stack->txManager.get();
    }

    std::unique_ptr<test::ScratchDatabase> scratch;
    Database* db;
    ConsensusProperties consensus;
    StatePool pool;
    test::Crypto crypto;
    test::QuietNetwork network;
    test::FixedSyncStatus synced;
    NodeSyncAspect guard{synced};
    NoProducers producers;
    std::unique_ptr<test::StateStack> states;
    StateManager* manager = nullptr;
    std::unique_ptr<test::TxStack> stack;
    RewardTransactionRepo* rewardRepo = nullptr;
    UTransactionRepo* uRepo = nullptr;
    MainBlockRepo* mainRepo = nullptr;
    VelmoraTxManager* txManager = nullptr;
};

// The reward service with a node key loaded from a throw-away configuration file.
struct RewardOnly {
    explicit RewardOnly(World& w)
        : dir(w.scratch->dir() / "key"),
          configurator(writeConfig(dir), 9199),
          keyHolder(configurator, w.crypto.service),
          service(*w.rewardRepo, *w.uRepo, *w.manager, w.consensus, keyHolder) {
        configurator.init();
        keyHolder.init();
    }
    ~RewardOnly() { std::filesystem::remove_all(dir); }
    static std::filesystem::path writeConfig(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        NodeConfig config;
        config.setSecret(ByteUtils::toHexString(Wallet(7).privateKey));
        std::ofstream(dir / "config.json", std::ios::binary | std::ios::trunc) << config.toJson();
        return dir / "config.json";
    }
    std::filesystem::path dir;
    NodeConfigurator configurator;
    NodeKeyHolder keyHolder;
    RewardTxService service;
};

bool pgAvailable() {
    const char* pg = std::getenv("VELMORA_TEST_PG");  // NOLINT(concurrency-mt-unsafe)
    return pg != nullptr && *pg != '\0';
}

void BM_SignatureVerify(benchmark::State& state) {
    const Wallet w(1);
    const auto tx = w.transfer(0, "0.01");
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
    std::unique_ptr<RewardOnly> rewards;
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
    World& w = *slot->world;
    slot->rewards = std::make_unique<RewardOnly>(w);
    w.finish(slot->rewards->service);
    std::vector<std::shared_ptr<const State>> funded;
    int index = 1000 * (threads + (full ? 100 : 0));
    slot->perThread.resize(threads);
    for (int t = 0; t < threads; ++t) {
        for (int64_t i = 0; i < perThreadCount; i += kPerSender) {
            Wallet wallet(++index);
            funded.push_back(std::make_shared<AccountState>(wallet.address, Decimal::parse("1000000"), 0));
            for (int64_t n = 0; n < kPerSender && i + n < perThreadCount; ++n) {
                slot->perThread[t].push_back(wallet.transfer(n, full ? "0.02" : "0.01"));
            }
        }
    }
    w.manager->commit(funded);
    if (full) {
        std::vector<UTransactionRepo::Ptr> raw;
        for (int i = 0; i < 10000; ++i) {
            auto tx = std::make_shared<UnconfirmedTransferTx>(Clock::nowMillis(), Decimal::parse("0.01"),
                                                              "0xfill" + std::to_string(i), "fill" + std::to_string(i),
                                                              "s", "pk", Decimal::parse("1"), kRecipient);
            raw.push_back(tx);
        }
        w.uRepo->saveAll(raw);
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
    for (auto _ : state) setup.world->txManager->add(mine[next++]);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) state.counters["pool"] = static_cast<double>(setup.world->txManager->mempoolSize());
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
    RewardOnly rewards(w);
    w.finish(rewards.service);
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
    w.manager->commit(states);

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

        WriteGuard guard;
        w.db->inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            auto receipts = w.txManager->processTransactions(txs, kProducer, height);
            benchmark::DoNotOptimize(receipts);
            w.mainRepo->save(*block);
            w.manager->commit(w.pool.stateList());
            for (auto& tx : txs) {
                tx->setBlock(block);
                w.txManager->commit(tx);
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
