#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/MempoolJanitor.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/component/seed/SeedWordRepoLookup.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/core/LifecycleStep.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/event/EventBus.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/ExitPromoterTransactionRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/PromoterTransactionRepo.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/RewardTransactionRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/SlashingTransactionRepo.h"
#include "velmora/repo/StateRepo.h"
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
#include "velmora/service/EpochService.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/LedgerValidationPort.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/block/GenesisBlockService.h"
#include "velmora/service/block/MainBlockService.h"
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
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/TxTimestampRule.h"
#include "velmora/validation/SeedPhraseValidator.h"
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora {

class ConsensusProperties;
class NetworkApiService;
class TaskScheduler;
class SyncStatusProvider;
class VerificationPool;

// One node's whole ledger: its chain lock, clock and chain identity, the database with every repository, the
// local configuration file and node key, the genesis, the world state, the transaction checks, the pending
// pools, execution, the block services and the epoch view. Members are declared in dependency order and get
// their collaborators at construction; nothing in it is process-wide, so two ledgers can live side by side
// (tests run two nodes in one process). The runtime, the tests and the benchmarks build it alike.
class LedgerContext {
public:
    // What the ledger is built over. The referenced objects outlive the context.
    struct Inputs {
        const ConsensusProperties& consensus;
        // The local configuration file (node.config-path) and the port written into a new one.
        std::filesystem::path configPath;
        int32_t externalPort = 0;
        // Genesis settings (velmora.genesis.*), read by the genesis resolution step only.
        GenesisPropertyInputs::Environment genesisEnvironment;
        TxTimestampRule timestampRule;
        // The peers that admitted transactions are broadcast to, and the status the sync guard reads.
        NetworkApiService& network;
        const SyncStatusProvider& syncStatus;
        // The node's shared pool of periodic jobs.
        TaskScheduler& scheduler;
        // The node's shared pool that checks a block's transaction signatures together.
        VerificationPool& verificationPool;
    };

    // Opens a database of its own, closed when the context goes.
    LedgerContext(const Inputs& inputs, const DatabaseSettings& databaseSettings);
    // Over a database that outlives the context (tests share it with their fixtures).
    LedgerContext(const Inputs& inputs, Database& database);
    LedgerContext(const LedgerContext&) = delete;
    LedgerContext& operator=(const LedgerContext&) = delete;

    // ---- Start-up steps, in the order the runtime runs them
    // Migrations, then the schema check.
    void migrate();
    // Reads config.json, or creates it.
    void loadLocalConfig();
    // Resolves the genesis, checks the pin and the stored genesis, seeds an empty database.
    void resolveGenesis();
    // Loads the node key from config.json, or creates and stores one.
    void loadNodeKey();
    // Fixes the genesis hash of the chain spec and the chain-spec digest.
    void fixChainSpec();
    std::vector<LifecycleStep> startSteps();
    // Arms the ledger's periodic jobs: the mempool janitor and the database pool's idle sweep.
    void armPeriodicJobs();
    // Ends them; a run in progress finishes first.
    void endPeriodicJobs();
    // ---- Shutdown steps: the local configuration file is rewritten. The database closes with the context.
    std::vector<LifecycleStep> stopSteps();

private:
    LedgerContext(const Inputs& inputs, std::unique_ptr<Database> owned, Database* borrowed);

    std::unique_ptr<Database> ownedDatabase_;

public:
    const ConsensusProperties& consensus;
    VelmoraLock chainLock;
    Clock clock;
    ChainSpec chainSpec;
    const TxTimestampRule timestampRule;
    EventBus eventBus;
    Database& database;

    // Stores
    SeedWordRepo seedWordRepo;
    AccountStateRepo accountStateRepo;
    PromoterStateRepo promoterStateRepo;
    MainBlockRepo mainBlockRepo;
    GenesisBlockRepo genesisBlockRepo;
    TransactionRepo transactionRepo;
    UTransactionRepo uTransactionRepo;
    RewardTransactionRepo rewardTransactionRepo;
    PromoterTransactionRepo promoterTransactionRepo;
    ExitPromoterTransactionRepo exitPromoterTransactionRepo;
    TransferTransactionRepo transferTransactionRepo;
    SlashingTransactionRepo slashingTransactionRepo;
    TokenTransactionRepo tokenTransactionRepo;
    UPromoterTransactionRepo uPromoterTransactionRepo;
    UExitPromoterTransactionRepo uExitPromoterTransactionRepo;
    UTransferTransactionRepo uTransferTransactionRepo;
    USlashingTransactionRepo uSlashingTransactionRepo;
    UTokenTransactionRepo uTokenTransactionRepo;
    ReceiptRepo receiptRepo;

    // Identity: local configuration, genesis, keys, chain spec
    NodeConfigurator nodeConfigurator;
    DatabaseDataInit databaseDataInit;
    GenesisHolder genesisHolder;
    SeedWordRepoLookup seedWordLookup;
    SeedPhraseGenerator seedPhraseGenerator;
    SeedCalculator seedCalculator;
    DerivationKeysHelper derivationKeysHelper;
    SeedPhraseValidator seedPhraseValidator;
    CryptoService cryptoService;
    NodeKeyHolder nodeKeyHolder;
    ChainSpecHolder chainSpecHolder;

    // World state
    StatePool statePool;
    AccountStateService accountStateService;
    PromoterStateService promoterStateService;
    TokenStateService tokenStateService;
    TokenBalanceStateService tokenBalanceStateService;
    StateManager stateManager;
    NodeSyncAspect syncAspect;
    ChainIntegrity chainIntegrity;

    // The epoch view reads the epoch genesis blocks only, so the slashing checks can be given it.
    GenesisBlockService genesisBlockService;
    EpochService epochService;
    EvidenceEpochs evidenceEpochs;

    // Transaction checks: the validators read the ledger through its port (the executor it names comes later)
    LedgerValidationPort validationLedger;
    AdmittedSignatures admittedSignatures;
    TransactionValidator::Collaborators validatorCollaborators;
    RewardTransactionValidator rewardValidator;
    TransferTransactionValidator transferValidator;
    PromoterTransactionValidator promoterValidator;
    ExitPromoterTransactionValidator exitPromoterValidator;
    SlashingTransactionValidator slashingValidator;
    TokenTxValidator tokenValidator;

    ReceiptService receiptService;
    TransactionThroughput transactionThroughput;
    TaskScheduler& scheduler;

    // Pending pools
    UPromoterTxService uPromoterTxService;
    UExitPromoterTxService uExitPromoterTxService;
    UTransferTxService uTransferTxService;
    USlashingTxService uSlashingTxService;
    UTokenTxService uTokenTxService;

    // Execution
    PromoterTxService promoterTxService;
    ExitPromoterTxService exitPromoterTxService;
    TransferTxService transferTxService;
    RewardTxService rewardTxService;
    SlashingTxService slashingTxService;
    TokenTxService tokenTxService;
    VelmoraTxManager txManager;
    MempoolJanitor mempoolJanitor;

    // Blocks
    MainBlockValidator mainBlockValidator;
    MainBlockService mainBlockService;
    BlockManager blockManager;
};

}  // namespace velmora
