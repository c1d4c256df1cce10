#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/db/Database.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/property/ConsensusProperties.h"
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
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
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
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora::test {

// The producers of an epoch fixed by the test.
struct FixedProducers : EpochProducers {
    std::vector<std::string> keys;
    std::vector<std::string> promotersPublicKeys() const override { return keys; }
};

// What the execution stack is built over: a migrated database with its state layer, the crypto, the peers,
// the sync guard and the producers the slashing rule asks for.
struct TxStackInputs {
    Database& db;
    const ConsensusProperties& consensus;
    StatePool& pool;
    StateManager& manager;
    PromoterStateService& promoters;
    TokenStateService& tokens;
    TokenBalanceStateService& balances;
    CryptoService& crypto;
    NetworkApiService& network;
    NodeSyncAspect& guard;
    std::function<const EpochProducers&()> producers;
};

// One node's transaction stack: every transaction store, the validators wired to the state and the crypto,
// the pools, the executing services and the tx manager. Without a node key
// the reward service and what needs it are left out until finish() is given one.
class TxStack {
public:
    TxStack(const TxStackInputs& in, NodeKeyHolder* nodeKey);
    TxStack(const TxStack&) = delete;
    TxStack& operator=(const TxStack&) = delete;

    // Completes the stack with the reward service and the tx manager over it.
    void finish(RewardTxService& rewards);
    // A main block validator over the stack (after finish).
    std::unique_ptr<MainBlockValidator> makeValidator();

    // Executes the transactions and then the reward as block building does (after finish) and returns the
    // block on `previous` with its lists, receipts, changed states and three roots, left for its producer to
    // sign. `producerWallet` takes the fees.
    std::shared_ptr<MainBlock> buildBlock(const Block& previous, const MainBlock& lastMain,
                                          const std::vector<std::shared_ptr<Transaction>>& txs, int64_t timestamp,
                                          const std::shared_ptr<RewardTx>& reward, const std::string& producerWallet);
    // The state root of the block's states chained to lastMain's.
    static std::string stateRoot(const MainBlock& block, const MainBlock& lastMain);
    UTxValidators validators() {
        return {transferValidator, promoterValidator, exitValidator, slashingValidator, tokenValidator};
    }

    TransactionRepo txRepo;
    UTransactionRepo uTxRepo;
    RewardTransactionRepo rewardRepo;
    PromoterTransactionRepo promoterRepo;
    ExitPromoterTransactionRepo exitRepo;
    TransferTransactionRepo transferRepo;
    SlashingTransactionRepo slashingRepo;
    TokenTransactionRepo tokenRepo;
    UPromoterTransactionRepo uPromoterRepo;
    UExitPromoterTransactionRepo uExitRepo;
    UTransferTransactionRepo uTransferRepo;
    USlashingTransactionRepo uSlashingRepo;
    UTokenTransactionRepo uTokenRepo;
    MainBlockRepo mainBlockRepo;
    ReceiptRepo receiptRepo;
    ReceiptService receiptService;
    TransactionThroughput throughput;

    RewardTransactionValidator rewardValidator;
    TransferTransactionValidator transferValidator;
    PromoterTransactionValidator promoterValidator;
    ExitPromoterTransactionValidator exitValidator;
    SlashingTransactionValidator slashingValidator;
    TokenTxValidator tokenValidator;

    UPromoterTxService uPromoter;
    UExitPromoterTxService uExit;
    UTransferTxService uTransfer;
    USlashingTxService uSlashing;
    UTokenTxService uToken;

    PromoterTxService promoterService;
    ExitPromoterTxService exitService;
    TransferTxService transferService;
    SlashingTxService slashingService;
    TokenTxService tokenService;
    std::unique_ptr<RewardTxService> rewardService;
    std::unique_ptr<VelmoraTxManager> txManager;

private:
    TxStackInputs in_;
};

}  // namespace velmora::test
