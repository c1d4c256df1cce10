#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/state/StateWorld.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/component/core/NodeConfig.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/model/message/Message.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/network/NetworkApiService.h"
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
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora::test {

// Records what would go to the peers, and whether the admission was durable when it went.
class RecordingNetwork : public NetworkApiService {
public:
    void broadcast(std::shared_ptr<const Message> message) override {
        const int64_t visible = probe ? probe() : -1;
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        visibleAtBroadcast_.push_back(visible);
        inTransactionAtBroadcast_.push_back(Database::hasTransaction());
    }
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::vector<int64_t> visible() const {
        std::lock_guard lock(mutex_);
        return visibleAtBroadcast_;
    }
    std::vector<bool> inTransaction() const {
        std::lock_guard lock(mutex_);
        return inTransactionAtBroadcast_;
    }
    std::function<int64_t()> probe;  // read at each broadcast

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const Message>> messages_;
    std::vector<int64_t> visibleAtBroadcast_;
    std::vector<bool> inTransactionAtBroadcast_;
};

class FixedSyncStatus : public SyncStatusProvider {
public:
    SyncStatus getStatus() const override { return status.load(); }
    std::atomic<SyncStatus> status{SyncStatus::SYNCHRONIZED};
};

class FixedProducers : public EpochProducers {
public:
    std::vector<std::string> promotersPublicKeys() const override { return keys; }
    std::vector<std::string> keys;
};

// Signs a pending record the way a wallet does.
inline void signPending(const Signer& signer, UnconfirmedTransaction& tx) {
    tx.setPublicKey(signer.publicKeyHex);
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes()));
    tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), signer.privateKey));
}

// The whole transaction subsystem over a migrated, empty ledger on the fixture's dialect.
class TxWorld : public StateWorld {
protected:
    void SetUp() override {
        StateWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        txRepo = std::make_unique<TransactionRepo>(db());
        transferRepo = std::make_unique<TransferTransactionRepo>(db());
        rewardRepo = std::make_unique<RewardTransactionRepo>(db());
        promoterRepo = std::make_unique<PromoterTransactionRepo>(db());
        exitRepo = std::make_unique<ExitPromoterTransactionRepo>(db());
        slashingRepo = std::make_unique<SlashingTransactionRepo>(db());
        tokenRepo = std::make_unique<TokenTransactionRepo>(db());
        uRepo = std::make_unique<UTransactionRepo>(db());
        uTransferRepo = std::make_unique<UTransferTransactionRepo>(db());
        uPromoterRepo = std::make_unique<UPromoterTransactionRepo>(db());
        uExitRepo = std::make_unique<UExitPromoterTransactionRepo>(db());
        uSlashingRepo = std::make_unique<USlashingTransactionRepo>(db());
        uTokenRepo = std::make_unique<UTokenTransactionRepo>(db());
        mainRepo = std::make_unique<MainBlockRepo>(db());

        transferValidator = std::make_unique<TransferTransactionValidator>();
        promoterValidator = std::make_unique<PromoterTransactionValidator>(consensus, *uPromoterRepo);
        exitValidator = std::make_unique<ExitPromoterTransactionValidator>(*uExitRepo);
        slashingValidator = std::make_unique<SlashingTransactionValidator>(
            [this]() -> const EpochProducers& { return producers; }, *promoters, *uSlashingRepo);
        tokenValidator = std::make_unique<TokenTxValidator>(consensus, *promoters, *tokens, *balances);
        for (TransactionValidator* v : std::initializer_list<TransactionValidator*>{
                 transferValidator.get(), promoterValidator.get(), exitValidator.get(), slashingValidator.get(),
                 tokenValidator.get()}) {
            v->setCryptoService(&crypto.service);
            v->setStateManager(manager.get());
        }

        startNodeKey();

        guard = std::make_unique<NodeSyncAspect>(syncStatus);
        UTxValidators validators{*transferValidator, *promoterValidator, *exitValidator, *slashingValidator,
                                 *tokenValidator};
        uTransfer = std::make_unique<UTransferTxService>(*uTransferRepo, *uRepo, *txRepo, validators, network, *guard);
        uPromoter = std::make_unique<UPromoterTxService>(*uPromoterRepo, *uRepo, *txRepo, validators, network, *guard);
        uExit = std::make_unique<UExitPromoterTxService>(*uExitRepo, *uRepo, *txRepo, validators, network, *guard);
        uSlashing = std::make_unique<USlashingTxService>(*uSlashingRepo, *uRepo, *txRepo, validators, network, *guard);
        uToken = std::make_unique<UTokenTxService>(*uTokenRepo, *uRepo, *txRepo, validators, network, *guard);

        transferService = std::make_unique<TransferTxService>(*transferRepo, *uRepo, *manager, consensus);
        rewardService = std::make_unique<RewardTxService>(*rewardRepo, *uRepo, *manager, consensus, *nodeKey);
        promoterService = std::make_unique<PromoterTxService>(*promoterRepo, *uRepo, *manager, consensus);
        exitService = std::make_unique<ExitPromoterTxService>(*exitRepo, *uRepo, *manager, consensus);
        slashingService = std::make_unique<SlashingTxService>(*slashingRepo, *uRepo, *manager, consensus);
        tokenService = std::make_unique<TokenTxService>(*tokenRepo, *tokens, *balances, *uRepo, *manager, consensus);
        throughput = std::make_unique<TransactionThroughput>(*txRepo, *mainRepo, consensus);
        txManager = std::make_unique<VelmoraTxManager>(
            *txRepo, *uRepo, *throughput, VelmoraTxManager::Pools{*uPromoter, *uExit, *uTransfer, *uSlashing, *uToken},
            VelmoraTxManager::Services{*promoterService, *exitService, *transferService, *rewardService,
                                       *slashingService, *tokenService},
            pool, *manager);
        network.probe = [this] { return uRepo->count(); };
    }
    void TearDown() override {
        txManager.reset();
        if (!keyDir.empty()) std::filesystem::remove_all(keyDir);
        StateWorld::TearDown();
    }

    // A node key loaded from a configuration file holding nodeSigner's secret.
    void startNodeKey() {
        keyDir = std::filesystem::temp_directory_path() / ("velmora-txworld-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(keyDir);
        NodeConfig config;
        config.setSecret(ByteUtils::toHexString(nodeSigner.privateKey));
        std::ofstream(keyDir / "config.json", std::ios::binary | std::ios::trunc) << config.toJson();
        configurator = std::make_unique<NodeConfigurator>(keyDir / "config.json", 9199);
        configurator->init();
        nodeKey = std::make_unique<NodeKeyHolder>(*configurator, crypto.service);
        nodeKey->init();
    }

    // A stored main block at the height.
    std::shared_ptr<MainBlock> storedBlock(int64_t height, int64_t timestamp = 0) {
        auto b = std::make_shared<MainBlock>(timestamp ? timestamp : 1000 + height, height, "p",
                                             "block" + std::to_string(height), "s", "pk", "tr", "sr", "rr");
        mainRepo->save(*b);
        return b;
    }

    const std::string& treasury() const { return consensus.getGenesisAddress(); }

    Crypto crypto;
    Signer nodeSigner{90};
    FixedProducers producers;
    RecordingNetwork network;
    FixedSyncStatus syncStatus;
    std::filesystem::path keyDir;
    std::unique_ptr<NodeConfigurator> configurator;
    std::unique_ptr<NodeKeyHolder> nodeKey;
    std::unique_ptr<NodeSyncAspect> guard;

    std::unique_ptr<TransactionRepo> txRepo;
    std::unique_ptr<TransferTransactionRepo> transferRepo;
    std::unique_ptr<RewardTransactionRepo> rewardRepo;
    std::unique_ptr<PromoterTransactionRepo> promoterRepo;
    std::unique_ptr<ExitPromoterTransactionRepo> exitRepo;
    std::unique_ptr<SlashingTransactionRepo> slashingRepo;
    std::unique_ptr<TokenTransactionRepo> tokenRepo;
    std::unique_ptr<UTransactionRepo> uRepo;
    std::unique_ptr<UTransferTransactionRepo> uTransferRepo;
    std::unique_ptr<UPromoterTransactionRepo> uPromoterRepo;
    std::unique_ptr<UExitPromoterTransactionRepo> uExitRepo;
    std::unique_ptr<USlashingTransactionRepo> uSlashingRepo;
    std::unique_ptr<UTokenTransactionRepo> uTokenRepo;
    std::unique_ptr<MainBlockRepo> mainRepo;

    std::unique_ptr<TransferTransactionValidator> transferValidator;
    std::unique_ptr<PromoterTransactionValidator> promoterValidator;
    std::unique_ptr<ExitPromoterTransactionValidator> exitValidator;
    std::unique_ptr<SlashingTransactionValidator> slashingValidator;
    std::unique_ptr<TokenTxValidator> tokenValidator;

    std::unique_ptr<UTransferTxService> uTransfer;
    std::unique_ptr<UPromoterTxService> uPromoter;
    std::unique_ptr<UExitPromoterTxService> uExit;
    std::unique_ptr<USlashingTxService> uSlashing;
    std::unique_ptr<UTokenTxService> uToken;
    std::unique_ptr<TransferTxService> transferService;
    std::unique_ptr<RewardTxService> rewardService;
    std::unique_ptr<PromoterTxService> promoterService;
    std::unique_ptr<ExitPromoterTxService> exitService;
    std::unique_ptr<SlashingTxService> slashingService;
    std::unique_ptr<TokenTxService> tokenService;
    std::unique_ptr<TransactionThroughput> throughput;
    std::unique_ptr<VelmoraTxManager> txManager;
};

// The lines of a receipt as "from>to amount data" texts.
inline std::vector<std::string> lines(const Receipt& receipt) {
    std::vector<std::string> out;
    for (const auto& r : receipt.getResults()) {
        std::string line = r.getFrom() + ">" + r.getTo() + " " + r.getAmount().stripTrailingZeros().toPlainString();
        if (r.getData()) line += " " + *r.getData();
        out.push_back(line);
    }
    return out;
}

}  // namespace velmora::test
