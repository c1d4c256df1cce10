// The full check of a live main block of 100 transfers (re-execution included) against the import of such a
// block (header checks, re-execution, roots and the commit of its rows). SQLite in a temporary folder.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ledger/NodeParts.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TxStack.h"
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
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/event/EventBus.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/block/MainBlockService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/SeedPhraseValidator.h"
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
    template <class T>
    void sign(T& record) const {
        record.setPublicKey(publicKeyHex);
        record.setHash(HashUtils::doubleSha256Hex(record.bytes()));
        record.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(record.getHash()), privateKey));
    }
    Bytes privateKey;
    std::string publicKeyHex;
    std::string address;
};

struct OneProducer : EpochProducers {
    std::vector<std::string> keys;
    std::vector<std::string> promotersPublicKeys() const override { return keys; }
};

// A ledger with one producer, a funded treasury and 100 funded senders, and every component that validates
// and imports main blocks.
struct Chain {
    Chain() : scratch(test::ScratchDatabase::open(Dialect::SQLITE, "blockval")), db(&scratch->db()) {
        wire();
        seed();
    }
    ~Chain() {
        mainBlockService.reset();
        validator.reset();
    }

    void wire() {
        Database& d = *db;
        states = std::make_unique<test::StateStack>(d, pool, consensus);
        manager = &states->manager;
        genesisBlockRepo = std::make_unique<GenesisBlockRepo>(d);
        configurator = std::make_unique<NodeConfigurator>(scratch->dir() / "config.json", 0);
        keyHolder = std::make_unique<NodeKeyHolder>(*configurator, crypto.service);
        configurator->init();
        keyHolder->init();  // the node's own key, apart from the producer's: import asks whether a block registers it
        stack = std::make_unique<test::TxStack>(
            test::TxStackInputs{d, consensus, pool, *manager, states->promoters, states->tokens, states->balances,
                                crypto.service, peers, guard,
                                [this]() -> const EpochProducers& { return producers; }},
            keyHolder.get());
        validator = stack->makeValidator();
        mainBlockService = std::make_unique<MainBlockService>(MainBlockService::Collaborators{
            stack->mainBlockRepo, *manager, *keyHolder, pool, consensus, *genesisBlockRepo, *stack->txManager,
            stack->receiptService, events, guard});
    }

    void seed() {
        producers.keys = {producer.publicKeyHex};
        std::vector<std::shared_ptr<const State>> states = {
            std::make_shared<PromoterState>(producer.publicKeyHex, wallet.address, 1000),
            std::make_shared<AccountState>(consensus.getGenesisAddress(), Decimal::parse("100000000"), 0)};
        for (int i = 0; i < kTransfers; ++i) {
            senders.emplace_back(static_cast<uint8_t>(100 + i));
            states.push_back(std::make_shared<AccountState>(senders.back().address, Decimal::parse("100000"), 0));
        }
        manager->commit(states);
        const int64_t start = Clock::nowMillis() - 3'600'000;
        db->inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            MainBlock first(start - 20000, 0, std::string(64, '0'), "", "", "", std::string(64, '1'),
                            std::string(64, '2'), std::string(64, '3'));
            first.setHash(HashUtils::doubleSha256Hex(first.bytes()));
            stack->mainBlockRepo.save(first);
            lastMain = std::make_shared<MainBlock>(first);
            GenesisBlock genesis(start, 1, first.getHash(), "", "", "", 1, {producer.publicKeyHex}, 1);
            genesis.setHash(HashUtils::doubleSha256Hex(genesis.bytes()));
            genesisBlockRepo->save(genesis);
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
            sender.sign(*tx);
            all.push_back(tx);
        }
        ++nonce;
        auto reward = std::make_shared<RewardTx>(timestamp, Decimal(), consensus.getGenesisAddress(), "", "", "",
                                                 consensus.scheduledReward(height), wallet.address);
        producer.sign(*reward);
        auto block = stack->buildBlock(*tip, *lastMain, all, timestamp, reward, wallet.address);
        producer.sign(*block);
        return block;
    }
    // Makes the block the tip, as its import does.
    void advance(const std::shared_ptr<MainBlock>& block) {
        tip = block;
        lastMain = block;
    }

    std::unique_ptr<test::ScratchDatabase> scratch;
    Database* db;
    ConsensusProperties consensus;
    StatePool pool;
    test::Crypto crypto;
    test::QuietNetwork peers;
    test::FixedSyncStatus inSync;
    NodeSyncAspect guard{inSync};
    OneProducer producers;
    EventBus events;
    Key producer{11};
    Key wallet{12};
    std::vector<Key> senders;
    int64_t nonce = 0;
    std::shared_ptr<Block> tip;
    std::shared_ptr<MainBlock> lastMain;

    std::unique_ptr<test::StateStack> states;
    StateManager* manager = nullptr;
    std::unique_ptr<GenesisBlockRepo> genesisBlockRepo;
    std::unique_ptr<NodeConfigurator> configurator;
    std::unique_ptr<NodeKeyHolder> keyHolder;
    std::unique_ptr<test::TxStack> stack;
    std::unique_ptr<MainBlockValidator> validator;
    std::unique_ptr<MainBlockService> mainBlockService;
};

// checkFull with the live flag: header, roots, balances, every transaction rule and the re-execution.
void BM_FullCheckOfFullBlock(benchmark::State& state) {
    Chain chain;
    auto block = chain.next();
    const BlockValidationPipeline full(chain.validator->checkFull());
    for (auto _ : state) {
        if (!chain.validator->verify(*block, *chain.tip, *chain.lastMain, true, full)) {
            state.SkipWithError("the block was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kTransfers + 1));
}
BENCHMARK(BM_FullCheckOfFullBlock)->Unit(benchmark::kMillisecond);

// The import of a block of the same shape on the tip; each iteration commits a fresh block.
void BM_ImportOfFullBlock(benchmark::State& state) {
    Chain chain;
    for (auto _ : state) {
        state.PauseTiming();
        auto block = chain.next();
        state.ResumeTiming();
        try {
            chain.mainBlockService->add(block);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        chain.advance(block);
    }
    state.SetItemsProcessed(state.iterations() * (kTransfers + 1));
}
BENCHMARK(BM_ImportOfFullBlock)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
