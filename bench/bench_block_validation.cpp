// The full check of a live main block of 100 transfers (re-execution included) against the import of such a
// block (header checks, re-execution, roots and the commit of its rows). SQLite in a temporary folder.
// Import runs first; the full check reports vs_import, its time against the import's.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchReference.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/block/MainBlockService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {
namespace {

constexpr int kTransfers = 100;

struct Key {
    explicit Key(uint8_t seed) : privateKey(32, 0) {
        privateKey[0] = 0x40;
        privateKey[31] = seed;
        ECKey key(privateKey);
        publicKeyHex = ByteUtils::toHexString(key.getPublic());
        address = key.getAddress();
    }
    // A transaction is hashed for the chain, a block on its own.
    template <class T>
    void sign(T& tx, const ChainSpec& chainSpec) const {
        tx.setPublicKey(publicKeyHex);
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chainSpec)));
        signHash(tx);
    }
    void sign(MainBlock& block) const {
        block.setPublicKey(publicKeyHex);
        block.setHash(HashUtils::doubleSha256Hex(block.bytes()));
        signHash(block);
    }
    template <class T>
    void signHash(T& record) const {
        record.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(record.getHash()), privateKey));
    }
    Bytes privateKey;
    std::string publicKeyHex;
    std::string address;
};

// A ledger with one producer, a funded treasury and 100 funded senders.
struct Chain {
    Chain()
        : scratch(test::ScratchDatabase::open(Dialect::SQLITE, "blockval")),
          node(scratch->db(), consensus, scratch->dir(), ByteUtils::toHexString(nodeKey.privateKey)),
          ledger(*node) {
        seed();
    }

    void seed() {
        std::vector<std::shared_ptr<const State>> states = {
            std::make_shared<PromoterState>(producer.publicKeyHex, wallet.address, 1000),
            std::make_shared<AccountState>(consensus.getGenesisAddress(), Decimal::parse("100000000"), 0)};
        for (int i = 0; i < kTransfers; ++i) {
            senders.emplace_back(static_cast<uint8_t>(100 + i));
            states.push_back(std::make_shared<AccountState>(senders.back().address, Decimal::parse("100000"), 0));
        }
        {
            WriteGuard write(*ledger.chainLock);
            ledger.stateManager->commit(states);
        }
        // The epoch genesis lists the producer, which is where the epoch view finds it.
        const int64_t start = ledger.clock->nowMillis() - 3'600'000;
        ledger.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            MainBlock first(start - 20000, 0, std::string(64, '0'), "", "", "", std::string(64, '1'),
                            std::string(64, '2'), std::string(64, '3'));
            first.setHash(HashUtils::doubleSha256Hex(first.bytes()));
            ledger.mainBlockRepo->save(first);
            lastMain = std::make_shared<MainBlock>(first);
            GenesisBlock genesis(start, 1, first.getHash(), "", "", "", 1, {producer.publicKeyHex}, 1);
            genesis.setHash(HashUtils::doubleSha256Hex(genesis.bytes()));
            ledger.genesisBlockRepo->save(genesis);
            tip = std::make_shared<GenesisBlock>(genesis);
        });
    }

    // The next block on the tip: one transfer from each sender and the reward, executed as block building does.
    std::shared_ptr<MainBlock> next() {
        const int64_t height = tip->getHeight() + 1;
        const int64_t timestamp = tip->getTimestamp() + 1000;
        std::vector<std::shared_ptr<Transaction>> all;
        for (const Key& sender : senders) {
            auto tx = std::make_shared<TransferTx>(timestamp, Decimal::parse("0.01"), sender.address, "", "", "",
                                                   Decimal::parse("1"), wallet.address);
            tx->setNonce(nonce);
            sender.sign(*tx, *ledger.chainSpec);
            all.push_back(tx);
        }
        ++nonce;
        auto reward = std::make_shared<RewardTx>(timestamp, Decimal(), consensus.getGenesisAddress(), "", "", "",
                                                 consensus.scheduledReward(height), wallet.address);
        producer.sign(*reward, *ledger.chainSpec);
        auto block = test::buildBlock(ledger, *tip, *lastMain, all, timestamp, reward, wallet.address);
        producer.sign(*block);
        return block;
    }
    // Makes the block the tip, as its import does.
    void advance(const std::shared_ptr<MainBlock>& block) {
        tip = block;
        lastMain = block;
    }

    std::unique_ptr<test::ScratchDatabase> scratch;
    ConsensusProperties consensus;
    Key producer{11};
    Key wallet{12};
    // The node's own key, apart from the producer's: import asks whether a block registers it.
    Key nodeKey{13};
    test::TestLedger node;
    LedgerContext& ledger;
    std::vector<Key> senders;
    int64_t nonce = 0;
    std::shared_ptr<Block> tip;
    std::shared_ptr<MainBlock> lastMain;
};

// The import of a block of the same shape on the tip; each iteration commits a fresh block.
void BM_ImportOfFullBlock(benchmark::State& state) {
    Chain chain;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto block = chain.next();
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        try {
            chain.ledger.mainBlockService->add(block);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        seconds += bench::secondsSince(start);
        chain.advance(block);
    }
    if (state.iterations() > 0) bench::Figures::record("import", seconds / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * (kTransfers + 1));
}
BENCHMARK(BM_ImportOfFullBlock)->Unit(benchmark::kMillisecond);

// checkFull with the live flag: header, roots, balances, every transaction rule and the re-execution.
void BM_FullCheckOfFullBlock(benchmark::State& state) {
    Chain chain;
    auto block = chain.next();
    const BlockValidationPipeline full(chain.ledger.mainBlockValidator->checkFull());
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) {
        if (!chain.ledger.mainBlockValidator->verify(*block, *chain.tip, *chain.lastMain, true, full)) {
            state.SkipWithError("the block was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kTransfers + 1));
    if (state.iterations() > 0) {
        const double seconds = bench::secondsSince(start) / static_cast<double>(state.iterations());
        bench::ratio(state, "vs_import", seconds, bench::Figures::get("import"));
        // The consensus engine runs this under its one lock: the share of the node's default slot (the settings'
        // 12 s + 3 s) it takes.
        bench::ratio(state, "vs_slot", seconds, 15.0);
    }
}
BENCHMARK(BM_FullCheckOfFullBlock)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
