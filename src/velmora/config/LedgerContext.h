#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/util/TxTimestampRule.h"

namespace velmora {

class AccountStateRepo;
class AccountStateService;
class AdmittedSignatures;
class BlockManager;
class ChainIntegrity;
class ChainSpec;
class ChainSpecHolder;
class Clock;
class ConsensusProperties;
class CryptoService;
class Database;
class DatabaseDataInit;
struct DatabaseSettings;
class DerivationKeysHelper;
class EpochService;
class EventBus;
class EvidenceEpochs;
class ExitPromoterTransactionRepo;
class ExitPromoterTransactionValidator;
class ExitPromoterTxService;
class GenesisBlockRepo;
class GenesisBlockService;
class GenesisHolder;
class LedgerValidationPort;
struct LifecycleStep;
class MainBlockRepo;
class MainBlockService;
class MainBlockValidator;
class MempoolJanitor;
class NetworkApiService;
class NodeConfigurator;
class NodeKeyHolder;
class NodeSyncAspect;
class PromoterStateRepo;
class PromoterStateService;
class PromoterTransactionRepo;
class PromoterTransactionValidator;
class PromoterTxService;
class ReceiptRepo;
class ReceiptService;
class RewardTransactionRepo;
class RewardTransactionValidator;
class RewardTxService;
class SeedCalculator;
class SeedPhraseGenerator;
class SeedPhraseValidator;
class SeedWordRepo;
class SeedWordRepoLookup;
class SlashingTransactionRepo;
class SlashingTransactionValidator;
class SlashingTxService;
class StateManager;
class StatePool;
class SyncStatusProvider;
class TaskScheduler;
class TokenBalanceStateService;
class TokenStateService;
class TokenTransactionRepo;
class TokenTxService;
class TokenTxValidator;
class TransactionRepo;
class TransactionThroughput;
struct TransactionValidatorCollaborators;
class TransferTransactionRepo;
class TransferTransactionValidator;
class TransferTxService;
class UExitPromoterTransactionRepo;
class UExitPromoterTxService;
class UPromoterTransactionRepo;
class UPromoterTxService;
class USlashingTransactionRepo;
class USlashingTxService;
class UTokenTransactionRepo;
class UTokenTxService;
class UTransactionRepo;
class UTransferTransactionRepo;
class UTransferTxService;
class VelmoraLock;
class VelmoraTxManager;
class VerificationPool;

// One node's whole ledger: its chain lock, clock and chain identity, the database with every repository, the
// local configuration file and node key, the genesis, the world state, the transaction checks, the pending
// pools, execution, the block services and the epoch view. Members own their objects and are declared in
// dependency order: LedgerContext.cpp builds them in that order, each getting its collaborators at construction,
// and they go in reverse. The header names their types only, so that including it stays cheap. Nothing in it is
// process-wide, so two ledgers can live side by side (tests run two nodes in one process). The runtime, the tests and
// the benchmarks build it alike.
class LedgerContext {
public:
    // What the ledger is built over. The referenced objects outlive the context.
    struct Inputs {
        const ConsensusProperties& consensus;
        // The local configuration file (node.config-path) and the port written into a new one.
        std::filesystem::path configPath;
        int32_t externalPort = 0;
        // Genesis settings (velmora.genesis.*), read by the genesis resolution step only
        // (GenesisPropertyInputs::Environment, spelled out here to keep this header light).
        std::function<std::optional<std::string>(std::string_view key)> genesisEnvironment;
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
    ~LedgerContext();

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
    std::unique_ptr<VelmoraLock> chainLock;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<ChainSpec> chainSpec;
    const TxTimestampRule timestampRule;
    std::unique_ptr<EventBus> eventBus;
    Database& database;

    // Stores
    std::unique_ptr<SeedWordRepo> seedWordRepo;
    std::unique_ptr<AccountStateRepo> accountStateRepo;
    std::unique_ptr<PromoterStateRepo> promoterStateRepo;
    std::unique_ptr<MainBlockRepo> mainBlockRepo;
    std::unique_ptr<GenesisBlockRepo> genesisBlockRepo;
    std::unique_ptr<TransactionRepo> transactionRepo;
    std::unique_ptr<UTransactionRepo> uTransactionRepo;
    std::unique_ptr<RewardTransactionRepo> rewardTransactionRepo;
    std::unique_ptr<PromoterTransactionRepo> promoterTransactionRepo;
    std::unique_ptr<ExitPromoterTransactionRepo> exitPromoterTransactionRepo;
    std::unique_ptr<TransferTransactionRepo> transferTransactionRepo;
    std::unique_ptr<SlashingTransactionRepo> slashingTransactionRepo;
    std::unique_ptr<TokenTransactionRepo> tokenTransactionRepo;
    std::unique_ptr<UPromoterTransactionRepo> uPromoterTransactionRepo;
    std::unique_ptr<UExitPromoterTransactionRepo> uExitPromoterTransactionRepo;
    std::unique_ptr<UTransferTransactionRepo> uTransferTransactionRepo;
    std::unique_ptr<USlashingTransactionRepo> uSlashingTransactionRepo;
    std::unique_ptr<UTokenTransactionRepo> uTokenTransactionRepo;
    std::unique_ptr<ReceiptRepo> receiptRepo;

    // Identity: local configuration, genesis, keys, chain spec
    std::unique_ptr<NodeConfigurator> nodeConfigurator;
    std::unique_ptr<DatabaseDataInit> databaseDataInit;
    std::unique_ptr<GenesisHolder> genesisHolder;
    std::unique_ptr<SeedWordRepoLookup> seedWordLookup;
    std::unique_ptr<SeedPhraseGenerator> seedPhraseGenerator;
    std::unique_ptr<SeedCalculator> seedCalculator;
    std::unique_ptr<DerivationKeysHelper> derivationKeysHelper;
    std::unique_ptr<SeedPhraseValidator> seedPhraseValidator;
    std::unique_ptr<CryptoService> cryptoService;
    std::unique_ptr<NodeKeyHolder> nodeKeyHolder;
    std::unique_ptr<ChainSpecHolder> chainSpecHolder;

    // World state
    std::unique_ptr<StatePool> statePool;
    std::unique_ptr<AccountStateService> accountStateService;
    std::unique_ptr<PromoterStateService> promoterStateService;
    std::unique_ptr<TokenStateService> tokenStateService;
    std::unique_ptr<TokenBalanceStateService> tokenBalanceStateService;
    std::unique_ptr<StateManager> stateManager;
    std::unique_ptr<NodeSyncAspect> syncAspect;
    std::unique_ptr<ChainIntegrity> chainIntegrity;

    // The epoch view reads the epoch genesis blocks only, so the slashing checks can be given it.
    std::unique_ptr<GenesisBlockService> genesisBlockService;
    std::unique_ptr<EpochService> epochService;
    std::unique_ptr<EvidenceEpochs> evidenceEpochs;

    // Transaction checks: the validators read the ledger through its port (the executor it names comes later)
    std::unique_ptr<LedgerValidationPort> validationLedger;
    std::unique_ptr<AdmittedSignatures> admittedSignatures;
    std::unique_ptr<TransactionValidatorCollaborators> validatorCollaborators;
    std::unique_ptr<RewardTransactionValidator> rewardValidator;
    std::unique_ptr<TransferTransactionValidator> transferValidator;
    std::unique_ptr<PromoterTransactionValidator> promoterValidator;
    std::unique_ptr<ExitPromoterTransactionValidator> exitPromoterValidator;
    std::unique_ptr<SlashingTransactionValidator> slashingValidator;
    std::unique_ptr<TokenTxValidator> tokenValidator;

    std::unique_ptr<ReceiptService> receiptService;
    std::unique_ptr<TransactionThroughput> transactionThroughput;
    TaskScheduler& scheduler;

    // Pending pools
    std::unique_ptr<UPromoterTxService> uPromoterTxService;
    std::unique_ptr<UExitPromoterTxService> uExitPromoterTxService;
    std::unique_ptr<UTransferTxService> uTransferTxService;
    std::unique_ptr<USlashingTxService> uSlashingTxService;
    std::unique_ptr<UTokenTxService> uTokenTxService;

    // Execution
    std::unique_ptr<PromoterTxService> promoterTxService;
    std::unique_ptr<ExitPromoterTxService> exitPromoterTxService;
    std::unique_ptr<TransferTxService> transferTxService;
    std::unique_ptr<RewardTxService> rewardTxService;
    std::unique_ptr<SlashingTxService> slashingTxService;
    std::unique_ptr<TokenTxService> tokenTxService;
    std::unique_ptr<VelmoraTxManager> txManager;
    std::unique_ptr<MempoolJanitor> mempoolJanitor;

    // Blocks
    std::unique_ptr<MainBlockValidator> mainBlockValidator;
    std::unique_ptr<MainBlockService> mainBlockService;
    std::unique_ptr<BlockManager> blockManager;
};

}  // namespace velmora
