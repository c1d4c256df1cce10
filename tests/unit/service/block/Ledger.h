#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/ledger/NodeParts.h"
#include "support/ledger/TxStack.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/db/MigrationRunner.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/event/EventBus.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora::test {

// A key pair with its texts.
struct TestKey {
    explicit TestKey(uint8_t fill) : key(Bytes(32, fill)) {}
    explicit TestKey(const Bytes& secret) : key(secret) {}
    ECKey key;
    std::string publicHex() const { return ByteUtils::toHexString(key.getPublic()); }
    std::string secretHex() const { return ByteUtils::toHexString(key.getPrivate()); }
    std::string address() const { return key.getAddress(); }
};

inline const TestKey& keyA() { static TestKey k(0x11); return k; }
inline const TestKey& keyB() { static TestKey k(0x22); return k; }
inline const TestKey& keyC() { static TestKey k(0x33); return k; }
inline const TestKey& userKey() { static TestKey k(0x44); return k; }
inline const TestKey& recipientKey() { static TestKey k(0x55); return k; }

// The time of the height-0 block; the timestamp rule is active from it on.
constexpr int64_t T0 = 1'800'000'000'000;
constexpr int64_t GENESIS_TS = T0 + 1000;

// One node's ledger: every component from the stores up to the block facade and the epoch service, over one
// migrated database, with `nodeKey` as the node's key.
class Ledger {
public:
    Ledger(Database& database, const ConsensusProperties& consensusProperties, const TestKey& nodeKey,
           const std::filesystem::path& dir)
        : db(database), consensus(consensusProperties), configPath(writeConfig(dir, nodeKey)) {
        configurator.init();
        nodeKeyHolder.init();
        genesisBlockService.setMainBlockRepo(mainBlockRepo);
    }

    // The genesis of every test chain: treasury, the anchors' producer states (A, B, C in that order unless
    // told otherwise), a funded user, the height-0 main block and the epoch-1 genesis block at height 1.
    void seed(const std::vector<const TestKey*>& anchors = {&keyA(), &keyB(), &keyC()}) {
        db.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            std::vector<std::shared_ptr<const State>> states;
            states.push_back(std::make_shared<AccountState>(consensus.getGenesisAddress(), Decimal::parse("77500000.00000000"), 0));
            states.push_back(std::make_shared<AccountState>(userKey().address(), Decimal::parse("1000.00000000"), 0));
            std::vector<std::string> keys;
            for (const TestKey* anchor : anchors) {
                states.push_back(std::make_shared<PromoterState>(anchor->publicHex(), anchor->address(), T0));
                keys.push_back(anchor->publicHex());
            }
            stateManager.commit(states);
            std::vector<std::string> hashes;
            for (const auto& s : states) hashes.push_back(s->getHash());
            std::string root = HashUtils::merkleRoot(hashes);
            MainBlock zero(T0, 0, "", "", "", anchors.front()->publicHex(), root, root, root);
            zero.setHash(HashUtils::doubleSha256Hex(zero.bytes()));
            mainBlockRepo.save(zero);
            GenesisBlock first(GENESIS_TS, 1, zero.getHash(), "", "", "", 1, keys, static_cast<int32_t>(keys.size()));
            first.setHash(HashUtils::doubleSha256Hex(first.bytes()));
            genesisBlockRepo.save(first);
        });
    }

    // A main block row on the tip without contents (for the store, lookup and election tests).
    std::shared_ptr<MainBlock> storeHeader(int64_t timestamp, const TestKey& producer, int64_t height = -1) {
        auto tip = BlockService<MainBlock>::findTip(mainBlockRepo, genesisBlockRepo);
        auto block = std::make_shared<MainBlock>(timestamp, height >= 0 ? height : tip->getHeight() + 1,
                                                 tip ? tip->getHash() : std::string(),
                                                 "", "", producer.publicHex(), "t", "s", "r");
        block->setHash(HashUtils::doubleSha256Hex(block->bytes()));
        mainBlockRepo.save(*block);
        return block;
    }
    std::shared_ptr<GenesisBlock> storeGenesis(int64_t timestamp, int64_t epochIndex, std::vector<std::string> keys,
                                               int64_t height = -1) {
        auto tip = BlockService<MainBlock>::findTip(mainBlockRepo, genesisBlockRepo);
        auto block = std::make_shared<GenesisBlock>(timestamp, height >= 0 ? height : tip->getHeight() + 1,
                                                    tip ? tip->getHash() : std::string(), "", "", "", epochIndex, keys,
                                                    static_cast<int32_t>(keys.size()));
        block->setHash(HashUtils::doubleSha256Hex(block->bytes()));
        genesisBlockRepo.save(*block);
        return block;
    }

    // A signed pending transfer from `from`, stored in its pool.
    std::shared_ptr<UnconfirmedTransferTx> pendTransfer(const TestKey& from, int64_t nonce, const std::string& amount,
                                                        const std::string& fee = "0.01000000", int64_t ts = 0) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(ts == 0 ? Clock::nowMillis() : ts, Decimal::parse(fee),
                                                          from.address(), "", "", from.publicHex(),
                                                          Decimal::parse(amount), recipientKey().address());
        tx->setNonce(nonce);
        signAndStore(*tx, from, uTransferRepo);
        return tx;
    }
    std::shared_ptr<UnconfirmedPromoterTx> pendRegistration(const TestKey& from, int64_t nonce, const std::string& promoterKey) {
        auto tx = std::make_shared<UnconfirmedPromoterTx>(Clock::nowMillis(), Decimal::parse("1.00000000"), from.address(),
                                                          "", "", from.publicHex(), promoterKey,
                                                          Decimal::parse("10.00000000"));
        tx->setNonce(nonce);
        signAndStore(*tx, from, uPromoterRepo);
        return tx;
    }
    template <class U, class R>
    void signAndStore(U& tx, const TestKey& from, const R& repo) {
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes()));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), from.key.getPrivate()));
        repo.save(tx);
    }

    // Re-hashes and re-signs a block after a test changed it.
    static void resign(MainBlock& block, const TestKey& producer) {
        block.setPublicKey(producer.publicHex());
        block.setHash(HashUtils::doubleSha256Hex(block.bytes()));
        block.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(block.getHash()), producer.key.getPrivate()));
    }

    Database& db;
    const ConsensusProperties& consensus;
    std::filesystem::path configPath;

    GenesisBlockRepo genesisBlockRepo{db};

    StatePool statePool;
    StateStack states{db, statePool, consensus};
    StateManager& stateManager = states.manager;

    NodeConfigurator configurator{configPath, 9199};
    Crypto crypto;
    NodeKeyHolder nodeKeyHolder{configurator, crypto.service};

    FixedSyncStatus status;
    NodeSyncAspect syncAspect{status};
    QuietNetwork network;
    std::unique_ptr<EpochService> epochService;
    TxStack stack{TxStackInputs{db, consensus, statePool, stateManager, states.promoters, states.tokens, states.balances,
                                crypto.service, network, syncAspect,
                                [this]() -> const EpochProducers& { return *epochService; }},
                  &nodeKeyHolder};
    // The parts the tests and the block services reach for, inside the stack.
    MainBlockRepo& mainBlockRepo = stack.mainBlockRepo;
    ReceiptRepo& receiptRepo = stack.receiptRepo;
    UTransactionRepo& uTransactionRepo = stack.uTxRepo;
    UPromoterTransactionRepo& uPromoterRepo = stack.uPromoterRepo;
    UTransferTransactionRepo& uTransferRepo = stack.uTransferRepo;
    VelmoraTxManager& txManager = *stack.txManager;
    ReceiptService& receiptService = stack.receiptService;

    EventBus eventBus;
    ChainIntegrity chainIntegrity;
    MainBlockService mainBlockService{MainBlockService::Collaborators{mainBlockRepo, stateManager, nodeKeyHolder, statePool,
                                                                      consensus, genesisBlockRepo, txManager,
                                                                      receiptService, eventBus, syncAspect}};
    GenesisBlockService genesisBlockService{genesisBlockRepo, stateManager, consensus, syncAspect};
    BlockManager blockManager{mainBlockRepo, genesisBlockRepo, mainBlockService, genesisBlockService, consensus,
                              chainIntegrity};
    EpochService& epoch() {
        if (!epochService) epochService = std::make_unique<EpochService>(blockManager, consensus);
        return *epochService;
    }

private:
    static std::filesystem::path writeConfig(const std::filesystem::path& dir, const TestKey& nodeKey) {
        std::filesystem::create_directories(dir);
        auto path = dir / "config.json";
        NodeConfig config(9199);
        config.setSecret(nodeKey.secretHex());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << config.toJson();
        return path;
    }
};

}  // namespace velmora::test
