// The full check of a live main block of 100 transfers (re-execution included) against the import of such a
// block (header checks, re-execution, roots and the commit of its rows). SQLite in a temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/db/MigrationRunner.h"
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
#include "velmora/repo/ExitPromoterTransactionRepo.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/PromoterTransactionRepo.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/RewardTransactionRepo.h"
#include "velmora/repo/SlashingTransactionRepo.h"
#include "velmora/repo/TokenTransactionRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/TransferTransactionRepo.h"
#include "velmora/repo/UExitPromoterTransactionRepo.h"
#include "velmora/repo/UPromoterTransactionRepo.h"
#include "velmora/repo/USlashingTransactionRepo.h"
#include "velmora/repo/UTokenTransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/block/MainBlockService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/service/transaction/confirmed/ExitPromoterTxService.h"
#include "velmora/service/transaction/confirmed/PromoterTxService.h"
#include "velmora/service/transaction/confirmed/RewardTxService.h"
#include "velmora/service/transaction/confirmed/SlashingTxService.h"
#include "velmora/service/transaction/confirmed/TokenTxService.h"
#include "velmora/service/transaction/confirmed/TransferTxService.h"
#include "velmora/service/transaction/unconfirmed/UExitPromoterTxService.h"
#include "velmora/service/transaction/unconfirmed/UPromoterTxService.h"
#include "velmora/service/transaction/unconfirmed/USlashingTxService.h"
#include "velmora/service/transaction/unconfirmed/UTokenTxService.h"
#include "velmora/service/transaction/unconfirmed/UTransferTxService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/SeedPhraseValidator.h"
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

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

struct NoPeers : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
};
struct InSync : SyncStatusProvider {
    SyncStatus getStatus() const override { return SyncStatus::SYNCHRONIZED; }
};
struct OneProducer : EpochProducers {
    std::vector<std::string> keys;
    std::vector<std::string> promotersPublicKeys() const override { return keys; }
};

// A ledger with one producer, a funded treasury and 100 funded senders, and every component that validates
// and imports main blocks.
struct Chain {
    Chain() {
        dir = std::filesystem::temp_directory_path() / ("velmora-bench-blockval-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        DatabaseSettings settings;
        settings.url = "sqlite:" + (dir / "velmora.db").string();
        db = std::make_unique<Database>(settings);
        MigrationRunner(*db).migrate();
        wire();
        seed();
    }
    ~Chain() {
        mainBlockService.reset();
        validator.reset();
        db.reset();
        std::filesystem::remove_all(dir);
    }

    void wire() {
        Database& d = *db;
        accounts = std::make_unique<AccountStateService>(d, pool);
        promoters = std::make_unique<PromoterStateService>(d, pool, consensus);
        tokens = std::make_unique<TokenStateService>(d, pool);
        balances = std::make_unique<TokenBalanceStateService>(d, pool);
        manager = std::make_unique<StateManager>(d, *accounts, *promoters, *tokens, *balances);
        txRepo = std::make_unique<TransactionRepo>(d);
        uTxRepo = std::make_unique<UTransactionRepo>(d);
        rewardRepo = std::make_unique<RewardTransactionRepo>(d);
        promoterRepo = std::make_unique<PromoterTransactionRepo>(d);
        exitRepo = std::make_unique<ExitPromoterTransactionRepo>(d);
        transferRepo = std::make_unique<TransferTransactionRepo>(d);
        slashingRepo = std::make_unique<SlashingTransactionRepo>(d);
        tokenRepo = std::make_unique<TokenTransactionRepo>(d);
        uPromoterRepo = std::make_unique<UPromoterTransactionRepo>(d);
        uExitRepo = std::make_unique<UExitPromoterTransactionRepo>(d);
        uTransferRepo = std::make_unique<UTransferTransactionRepo>(d);
        uSlashingRepo = std::make_unique<USlashingTransactionRepo>(d);
        uTokenRepo = std::make_unique<UTokenTransactionRepo>(d);
        mainBlockRepo = std::make_unique<MainBlockRepo>(d);
        genesisBlockRepo = std::make_unique<GenesisBlockRepo>(d);
        receiptRepo = std::make_unique<ReceiptRepo>(d);
        receiptService = std::make_unique<ReceiptService>(*receiptRepo);
        throughput = std::make_unique<TransactionThroughput>(*txRepo, *mainBlockRepo, consensus);

        promoterValidator = std::make_unique<PromoterTransactionValidator>(consensus, *uPromoterRepo);
        exitValidator = std::make_unique<ExitPromoterTransactionValidator>(*uExitRepo);
        slashingValidator = std::make_unique<SlashingTransactionValidator>(
            [this]() -> const EpochProducers& { return producers; }, *promoters, *uSlashingRepo);
        tokenValidator = std::make_unique<TokenTxValidator>(consensus, *promoters, *tokens, *balances);
        for (TransactionValidator* v : std::initializer_list<TransactionValidator*>{
                 &rewardValidator, promoterValidator.get(), exitValidator.get(), &transferValidator,
                 slashingValidator.get(), tokenValidator.get()}) {
            v->setStateManager(manager.get());
            v->setCryptoService(&crypto);
        }
        UTxValidators validators{transferValidator, *promoterValidator, *exitValidator, *slashingValidator,
                                 *tokenValidator};
        uPromoter = std::make_unique<UPromoterTxService>(*uPromoterRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uExit = std::make_unique<UExitPromoterTxService>(*uExitRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uTransfer = std::make_unique<UTransferTxService>(*uTransferRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uSlashing = std::make_unique<USlashingTxService>(*uSlashingRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uToken = std::make_unique<UTokenTxService>(*uTokenRepo, *uTxRepo, *txRepo, validators, peers, guard);
        configurator = std::make_unique<NodeConfigurator>(dir / "config.json", 0);
        keyHolder = std::make_unique<NodeKeyHolder>(*configurator, crypto);
        configurator->init();
        keyHolder->init();  // the node's own key, apart from the producer's: import asks whether a block registers it
        promoterService = std::make_unique<PromoterTxService>(*promoterRepo, *uTxRepo, *manager, consensus);
        exitService = std::make_unique<ExitPromoterTxService>(*exitRepo, *uTxRepo, *manager, consensus);
        transferService = std::make_unique<TransferTxService>(*transferRepo, *uTxRepo, *manager, consensus);
        rewardService = std::make_unique<RewardTxService>(*rewardRepo, *uTxRepo, *manager, consensus, *keyHolder);
        slashingService = std::make_unique<SlashingTxService>(*slashingRepo, *uTxRepo, *manager, consensus);
        tokenService = std::make_unique<TokenTxService>(*tokenRepo, *tokens, *balances, *uTxRepo, *manager, consensus);
        txManager = std::make_unique<VelmoraTxManager>(
            *txRepo, *uTxRepo, *throughput, VelmoraTxManager::Pools{*uPromoter, *uExit, *uTransfer, *uSlashing, *uToken},
            VelmoraTxManager::Services{*promoterService, *exitService, *transferService, *rewardService,
                                       *slashingService, *tokenService},
            pool, *manager);
        validator = std::make_unique<MainBlockValidator>(consensus, *manager, *txManager, rewardValidator,
                                                         *promoterValidator, *exitValidator, transferValidator,
                                                         *slashingValidator, *tokenValidator, *receiptService, pool,
                                                         *db, VelmoraLock::instance());
        mainBlockService = std::make_unique<MainBlockService>(MainBlockService::Collaborators{
            *mainBlockRepo, *manager, *keyHolder, pool, consensus, *genesisBlockRepo, *txManager, *receiptService,
            events, guard});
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
            mainBlockRepo->save(first);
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
        MainBlock::TransferTxList transfers;
        std::vector<std::shared_ptr<Transaction>> all;
        for (const Key& sender : senders) {
            auto tx = std::make_shared<TransferTx>(timestamp, Decimal::parse("0.01"), sender.address, "", "", "",
                                                   Decimal::parse("1"), wallet.address);
            tx->setNonce(nonce);
            sender.sign(*tx);
            transfers.push_back(tx);
            all.push_back(tx);
        }
        ++nonce;
        auto reward = std::make_shared<RewardTx>(timestamp, Decimal(), consensus.getGenesisAddress(), "", "", "",
                                                 consensus.scheduledReward(height), wallet.address);
        producer.sign(*reward);
        all.push_back(reward);
        std::vector<VelmoraTxManager::ReceiptPtr> receipts;
        std::vector<StatePool::Ptr> changed;
        {
            WriteGuard write;
            receipts = txManager->processTransactions(all, wallet.address, height);
            changed = pool.stateList();
        }
        auto block = std::make_shared<MainBlock>();
        block->setTimestamp(timestamp);
        block->setHeight(height);
        block->setPreviousHash(tip->getHash());
        block->setTransferTxList(transfers);
        block->setRewardTxList({reward});
        block->setReceipts(receipts);
        MainBlock::PromoterStateList promoterStates;
        MainBlock::AccountStateList accountStates;
        std::vector<std::string> stateLeaves;
        for (const auto& s : changed) {
            auto copy = s->clone();
            if (auto p = std::dynamic_pointer_cast<PromoterState>(copy)) promoterStates.push_back(p);
            if (auto a = std::dynamic_pointer_cast<AccountState>(copy)) accountStates.push_back(a);
        }
        for (const auto& s : promoterStates) stateLeaves.push_back(s->getHash());
        for (const auto& s : accountStates) stateLeaves.push_back(s->getHash());
        stateLeaves.push_back(lastMain->getStateMerkleHash());
        block->setPromoterStateList(promoterStates);
        block->setAccountStateList(accountStates);
        std::vector<std::string> txLeaves;
        for (const auto& tx : all) txLeaves.push_back(tx->getHash());
        std::vector<std::string> receiptLeaves;
        for (const auto& r : receipts) receiptLeaves.push_back(r->getHash());
        block->setTransactionMerkleHash(HashUtils::merkleRoot(txLeaves));
        block->setStateMerkleHash(HashUtils::merkleRoot(stateLeaves));
        block->setReceiptMerkleHash(HashUtils::merkleRoot(receiptLeaves));
        producer.sign(*block);
        return block;
    }
    // Makes the block the tip, as its import does.
    void advance(const std::shared_ptr<MainBlock>& block) {
        tip = block;
        lastMain = block;
    }

    std::filesystem::path dir;
    std::unique_ptr<Database> db;
    ConsensusProperties consensus;
    StatePool pool;
    SeedPhraseGenerator generator{SeedWordList::instance()};
    SeedCalculator calculator;
    DerivationKeysHelper helper;
    SeedPhraseValidator seedValidator{SeedWordList::instance()};
    CryptoService crypto{generator, calculator, helper, seedValidator};
    NoPeers peers;
    InSync inSync;
    NodeSyncAspect guard{inSync};
    OneProducer producers;
    EventBus events;
    Key producer{11};
    Key wallet{12};
    std::vector<Key> senders;
    int64_t nonce = 0;
    std::shared_ptr<Block> tip;
    std::shared_ptr<MainBlock> lastMain;

    std::unique_ptr<AccountStateService> accounts;
    std::unique_ptr<PromoterStateService> promoters;
    std::unique_ptr<TokenStateService> tokens;
    std::unique_ptr<TokenBalanceStateService> balances;
    std::unique_ptr<StateManager> manager;
    std::unique_ptr<TransactionRepo> txRepo;
    std::unique_ptr<UTransactionRepo> uTxRepo;
    std::unique_ptr<RewardTransactionRepo> rewardRepo;
    std::unique_ptr<PromoterTransactionRepo> promoterRepo;
    std::unique_ptr<ExitPromoterTransactionRepo> exitRepo;
    std::unique_ptr<TransferTransactionRepo> transferRepo;
    std::unique_ptr<SlashingTransactionRepo> slashingRepo;
    std::unique_ptr<TokenTransactionRepo> tokenRepo;
    std::unique_ptr<UPromoterTransactionRepo> uPromoterRepo;
    std::unique_ptr<UExitPromoterTransactionRepo> uExitRepo;
    std::unique_ptr<UTransferTransactionRepo> uTransferRepo;
    std::unique_ptr<USlashingTransactionRepo> uSlashingRepo;
    std::unique_ptr<UTokenTransactionRepo> uTokenRepo;
    std::unique_ptr<MainBlockRepo> mainBlockRepo;
    std::unique_ptr<GenesisBlockRepo> genesisBlockRepo;
    std::unique_ptr<ReceiptRepo> receiptRepo;
    std::unique_ptr<ReceiptService> receiptService;
    std::unique_ptr<TransactionThroughput> throughput;
    RewardTransactionValidator rewardValidator;
    TransferTransactionValidator transferValidator;
    std::unique_ptr<PromoterTransactionValidator> promoterValidator;
    std::unique_ptr<ExitPromoterTransactionValidator> exitValidator;
    std::unique_ptr<SlashingTransactionValidator> slashingValidator;
    std::unique_ptr<TokenTxValidator> tokenValidator;
    std::unique_ptr<UPromoterTxService> uPromoter;
    std::unique_ptr<UExitPromoterTxService> uExit;
    std::unique_ptr<UTransferTxService> uTransfer;
    std::unique_ptr<USlashingTxService> uSlashing;
    std::unique_ptr<UTokenTxService> uToken;
    std::unique_ptr<NodeConfigurator> configurator;
    std::unique_ptr<NodeKeyHolder> keyHolder;
    std::unique_ptr<PromoterTxService> promoterService;
    std::unique_ptr<ExitPromoterTxService> exitService;
    std::unique_ptr<TransferTxService> transferService;
    std::unique_ptr<RewardTxService> rewardService;
    std::unique_ptr<SlashingTxService> slashingService;
    std::unique_ptr<TokenTxService> tokenService;
    std::unique_ptr<VelmoraTxManager> txManager;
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
