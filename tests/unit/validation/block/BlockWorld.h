#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/state/StateWorld.h"
#include "validation/block/BlockSamples.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/repo/ExitPromoterTransactionRepo.h"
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
#include "velmora/service/EpochProducers.h"
#include "velmora/service/ReceiptService.h"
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
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora::test {

// The peers of a node without a network.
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
struct FixedProducers : EpochProducers {
    std::vector<std::string> keys;
    std::vector<std::string> promotersPublicKeys() const override { return keys; }
};

// A migrated ledger on the fixture's dialect with the whole execution stack and a MainBlockValidator over it.
// One producer is registered with a wallet, the treasury holds coins, and blocks of transactions can be built
// by executing them the way block building does.
class BlockWorld : public StateWorld {
protected:
    void SetUp() override {
        StateWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Database& d = db();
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
        throughput = std::make_unique<TransactionThroughput>(*txRepo, *mainBlockRepo, consensus);
        receiptRepo = std::make_unique<ReceiptRepo>(d);
        receiptService = std::make_unique<ReceiptService>(*receiptRepo);

        promoterValidator = std::make_unique<PromoterTransactionValidator>(consensus, *uPromoterRepo);
        exitValidator = std::make_unique<ExitPromoterTransactionValidator>(*uExitRepo);
        slashingValidator = std::make_unique<SlashingTransactionValidator>(
            [this]() -> const EpochProducers& { return producers; }, *promoters, *uSlashingRepo);
        tokenValidator = std::make_unique<TokenTxValidator>(consensus, *promoters, *tokens, *balances);
        for (TransactionValidator* v : std::initializer_list<TransactionValidator*>{
                 &rewardValidator, promoterValidator.get(), exitValidator.get(), &transferValidator,
                 slashingValidator.get(), tokenValidator.get()}) {
            v->setStateManager(manager.get());
            v->setCryptoService(&crypto.service);
        }
        UTxValidators validators{transferValidator, *promoterValidator, *exitValidator, *slashingValidator,
                                 *tokenValidator};
        uPromoter = std::make_unique<UPromoterTxService>(*uPromoterRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uExit = std::make_unique<UExitPromoterTxService>(*uExitRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uTransfer = std::make_unique<UTransferTxService>(*uTransferRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uSlashing = std::make_unique<USlashingTxService>(*uSlashingRepo, *uTxRepo, *txRepo, validators, peers, guard);
        uToken = std::make_unique<UTokenTxService>(*uTokenRepo, *uTxRepo, *txRepo, validators, peers, guard);

        configurator = std::make_unique<NodeConfigurator>(std::filesystem::temp_directory_path() / "unused.json", 0);
        keyHolder = std::make_unique<NodeKeyHolder>(*configurator, crypto.service);
        promoterService = std::make_unique<PromoterTxService>(*promoterRepo, *uTxRepo, *manager, consensus);
        exitService = std::make_unique<ExitPromoterTxService>(*exitRepo, *uTxRepo, *manager, consensus);
        transferService = std::make_unique<TransferTxService>(*transferRepo, *uTxRepo, *manager, consensus);
        rewardService = std::make_unique<RewardTxService>(*rewardRepo, *uTxRepo, *manager, consensus, *keyHolder);
        slashingService = std::make_unique<SlashingTxService>(*slashingRepo, *uTxRepo, *manager, consensus);
        tokenService = std::make_unique<TokenTxService>(*tokenRepo, *tokens, *balances, *uTxRepo, *manager, consensus);
        txManager = std::make_unique<VelmoraTxManager>(
            *txRepo, *uTxRepo, *throughput,
            VelmoraTxManager::Pools{*uPromoter, *uExit, *uTransfer, *uSlashing, *uToken},
            VelmoraTxManager::Services{*promoterService, *exitService, *transferService, *rewardService,
                                       *slashingService, *tokenService},
            pool, *manager);
        validator = std::make_unique<MainBlockValidator>(
            consensus, *manager, *txManager, rewardValidator, *promoterValidator, *exitValidator, transferValidator,
            *slashingValidator, *tokenValidator, *receiptService, pool, db(), VelmoraLock::instance());

        producers.keys = {producer.publicKeyHex};
        store(promoter(producer.publicKeyHex, wallet.address, 1000), account(consensus.getGenesisAddress(), "1000000"),
              account(alice.address, "100"));
    }

    // The reward due at the height, signed by the producer.
    std::shared_ptr<RewardTx> reward(int64_t timestamp, int64_t height, const std::string& amount = "") {
        const Decimal due = amount.empty() ? consensus.scheduledReward(height) : Decimal::parse(amount);
        auto tx = std::make_shared<RewardTx>(timestamp, Decimal(), consensus.getGenesisAddress(), "", "", "", due,
                                             wallet.address);
        producer.sign(*tx);
        return tx;
    }
    std::shared_ptr<TransferTx> transfer(const Signer& from, int64_t nonce, const std::string& amount,
                                         const std::string& to, int64_t timestamp, const std::string& fee = "0.01") {
        auto tx = std::make_shared<TransferTx>(timestamp, Decimal::parse(fee), from.address, "", "", "",
                                               Decimal::parse(amount), to);
        tx->setNonce(nonce);
        from.sign(*tx);
        return tx;
    }

    // Executes the transactions with the reward as block building does and returns the signed block on
    // `previous`, with its receipts, changed states and three roots.
    std::shared_ptr<MainBlock> build(const MainBlock& previous, const MainBlock& lastMain,
                                     std::vector<std::shared_ptr<Transaction>> txs, int64_t timestamp,
                                     std::shared_ptr<RewardTx> rewardTx = nullptr) {
        const int64_t height = previous.getHeight() + 1;
        if (!rewardTx) rewardTx = reward(timestamp, height);
        auto block = std::make_shared<MainBlock>();
        block->setTimestamp(timestamp);
        block->setHeight(height);
        block->setPreviousHash(previous.getHash());
        block->setRewardTxList({rewardTx});
        MainBlock::PromoterTxList promoterList;
        MainBlock::ExitPromoterTxList exitList;
        MainBlock::TransferTxList transferList;
        MainBlock::SlashingTxList slashingList;
        MainBlock::TokenTxList tokenList;
        for (const auto& tx : txs) {
            if (auto t = std::dynamic_pointer_cast<PromoterTx>(tx)) promoterList.push_back(t);
            if (auto t = std::dynamic_pointer_cast<ExitPromoterTx>(tx)) exitList.push_back(t);
            if (auto t = std::dynamic_pointer_cast<TransferTx>(tx)) transferList.push_back(t);
            if (auto t = std::dynamic_pointer_cast<SlashingTx>(tx)) slashingList.push_back(t);
            if (auto t = std::dynamic_pointer_cast<TokenTx>(tx)) tokenList.push_back(t);
        }
        block->setPromoterTxList(promoterList);
        block->setExitPromoterTxList(exitList);
        block->setTransferTxList(transferList);
        block->setSlashingTxList(slashingList);
        block->setTokenTxList(tokenList);

        std::vector<std::shared_ptr<Transaction>> all;
        all.insert(all.end(), promoterList.begin(), promoterList.end());
        all.insert(all.end(), exitList.begin(), exitList.end());
        all.insert(all.end(), transferList.begin(), transferList.end());
        all.insert(all.end(), slashingList.begin(), slashingList.end());
        all.insert(all.end(), tokenList.begin(), tokenList.end());
        all.push_back(rewardTx);
        std::vector<std::string> txHashes;
        for (const auto& tx : all) txHashes.push_back(tx->getHash());

        std::vector<VelmoraTxManager::ReceiptPtr> receipts;
        std::vector<StatePool::Ptr> changed;
        {
            WriteGuard write;
            receipts = txManager->processTransactions(all, wallet.address, height);
            changed = pool.stateList();
        }
        block->setReceipts(receipts);
        MainBlock::PromoterStateList promoterStates;
        MainBlock::AccountStateList accountStates;
        MainBlock::TokenStateList tokenStates;
        for (const auto& state : changed) {
            auto copy = state->clone();
            if (auto p = std::dynamic_pointer_cast<PromoterState>(copy)) {
                promoterStates.push_back(p);
            } else if (auto a = std::dynamic_pointer_cast<AccountState>(copy)) {
                accountStates.push_back(a);
            } else {
                tokenStates.push_back(copy);
            }
        }
        block->setPromoterStateList(promoterStates);
        block->setAccountStateList(accountStates);
        block->setTokenStateList(tokenStates);
        block->setTransactionMerkleHash(HashUtils::merkleRoot(txHashes));
        std::vector<std::string> receiptHashes;
        for (const auto& r : receipts) receiptHashes.push_back(r->getHash());
        block->setReceiptMerkleHash(HashUtils::merkleRoot(receiptHashes));
        block->setStateMerkleHash(stateRoot(*block, lastMain));
        signBlock(*block, producer);
        return block;
    }

    // The state root of the block's states chained to lastMain's.
    static std::string stateRoot(const MainBlock& block, const MainBlock& lastMain) {
        std::vector<std::string> leaves;
        for (const auto& s : block.getPromoterStateList()) leaves.push_back(s->getHash());
        for (const auto& s : block.getAccountStateList()) leaves.push_back(s->getHash());
        for (const auto& s : block.getTokenStateList()) leaves.push_back(s->getHash());
        leaves.push_back(lastMain.getStateMerkleHash());
        return HashUtils::merkleRoot(leaves);
    }

    // The message of the pipeline's first refusal, "accepted" when it passes.
    std::string outcome(const std::vector<BlockCheckFunction>& checks, const MainBlock& block, const Block& last,
                        const MainBlock& lastMain, bool isNew) {
        try {
            validator->validate(block, last, lastMain, isNew, BlockValidationPipeline(checks));
        } catch (const ValidationException& e) {
            return e.what();
        }
        return "accepted";
    }

    Crypto crypto;
    Signer producer{11};
    Signer wallet{12};
    Signer alice{13};
    Signer bob{14};
    NoPeers peers;
    InSync inSync;
    NodeSyncAspect guard{inSync};
    FixedProducers producers;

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
    std::unique_ptr<TransactionThroughput> throughput;
    std::unique_ptr<ReceiptRepo> receiptRepo;
    std::unique_ptr<ReceiptService> receiptService;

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
};

}  // namespace velmora::test
