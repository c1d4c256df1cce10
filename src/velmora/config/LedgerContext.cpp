/*
 * Wires one node's object graph by constructor injection and offers the steps that bring it to
 * life. Both public constructors delegate to a private one, which settles the database to use and
 * then fills the members. Loading the schema, configuration, genesis, key and chain spec is left
 * to separate steps, which startSteps() hands out as an ordered list because later ones rely on
 * what earlier ones loaded. armPeriodicJobs() and endPeriodicJobs() bracket the background work,
 * and stopSteps() lists the shutdown work. One chain lock, one state pool and one database are
 * shared across the graph.
 */
#include "velmora/config/LedgerContext.h"

#include <type_traits>
#include <utility>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/MempoolJanitor.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/component/core/TransactionThroughput.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/component/seed/SeedWordRepoLookup.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/core/LifecycleStep.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/db/MigrationRunner.h"
#include "velmora/db/SchemaValidator.h"
#include "velmora/event/EventBus.h"
#include "velmora/property/ConsensusProperties.h"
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
#include "velmora/validation/SeedPhraseValidator.h"
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora {

namespace {

// The header writes this function type out by hand to avoid an include, and this check ties the
// two spellings together. It asks for the identical type, not a convertible one: if one side
// changed its key from string_view to const std::string&, the build would stop here instead of
// wrapping one std::function in another.
static_assert(std::is_same_v<decltype(LedgerContext::Inputs::genesisEnvironment), GenesisPropertyInputs::Environment>);

// The pools admit through the kind checks; the same five serve every pool.
UTxValidators poolValidators(const LedgerContext& l) {
    // The braces fill UTxValidators by position, so the order here has to follow its declaration.
    // Each pointer is dereferenced while the constructor is still running, which is why the five
    // validators must be declared before the pending pools in the header. The reward validator is
    // not among them: the constructor passes that one to MainBlockValidator, so the pools receive
    // no check for reward transactions.
    return {*l.transferValidator, *l.promoterValidator, *l.exitPromoterValidator, *l.slashingValidator,
            *l.tokenValidator};
}

}  // namespace

// The database is created before the private constructor starts and moves into it as a unique_ptr.
// If building a later member throws, that pointer still destroys it, so a failed construction
// leaves no Database object behind. The null third argument selects the owned database.
LedgerContext::LedgerContext(const Inputs& inputs, const DatabaseSettings& databaseSettings)
    : LedgerContext(inputs, std::make_unique<Database>(databaseSettings), nullptr) {}

// The owned pointer stays null here, so destroying the context does not destroy the caller's
// database. The members that work on it still go away with the context.
LedgerContext::LedgerContext(const Inputs& inputs, Database& database) : LedgerContext(inputs, nullptr, &database) {}

// Defaulted here and not in the header because unique_ptr needs the complete type to delete its
// object, and the header only forward-declares those types. Members are destroyed in reverse order
// of declaration: blockManager goes first and ownedDatabase_ last, so repositories and services
// are gone before an owned database closes. Moving ownedDatabase_ further down the class would
// break that.
LedgerContext::~LedgerContext() = default;

// One of owned and borrowed must be non-null: borrowed wins if set, otherwise *ownedDatabase_ is
// dereferenced. C++ initialises members in the header's declaration order, whatever the order of
// this list, so a new member has to be declared after everything it dereferences. The one forward
// reference is txManager, given to LedgerValidationPort as the smart pointer itself because its
// object is created much later; writing *txManager there would read a pointer that is not yet
// constructed. Until txManager is built, nothing may reach the executor through the port.
LedgerContext::LedgerContext(const Inputs& in, std::unique_ptr<Database> owned, Database* borrowed)
    : ownedDatabase_(std::move(owned)),
      consensus(in.consensus),
      chainLock(std::make_unique<VelmoraLock>()),
      clock(std::make_unique<Clock>()),
      chainSpec(std::make_unique<ChainSpec>(in.consensus.getNetworkId())),
      timestampRule(in.timestampRule),
      eventBus(std::make_unique<EventBus>(*chainLock)),
      database(borrowed ? *borrowed : *ownedDatabase_),
      seedWordRepo(std::make_unique<SeedWordRepo>(database)),
      accountStateRepo(std::make_unique<AccountStateRepo>(database)),
      promoterStateRepo(std::make_unique<PromoterStateRepo>(database)),
      mainBlockRepo(std::make_unique<MainBlockRepo>(database)),
      genesisBlockRepo(std::make_unique<GenesisBlockRepo>(database)),
      transactionRepo(std::make_unique<TransactionRepo>(database)),
      uTransactionRepo(std::make_unique<UTransactionRepo>(database)),
      rewardTransactionRepo(std::make_unique<RewardTransactionRepo>(database)),
      promoterTransactionRepo(std::make_unique<PromoterTransactionRepo>(database)),
      exitPromoterTransactionRepo(std::make_unique<ExitPromoterTransactionRepo>(database)),
      transferTransactionRepo(std::make_unique<TransferTransactionRepo>(database)),
      slashingTransactionRepo(std::make_unique<SlashingTransactionRepo>(database)),
      tokenTransactionRepo(std::make_unique<TokenTransactionRepo>(database)),
      uPromoterTransactionRepo(std::make_unique<UPromoterTransactionRepo>(*uTransactionRepo)),
      uExitPromoterTransactionRepo(std::make_unique<UExitPromoterTransactionRepo>(*uTransactionRepo)),
      uTransferTransactionRepo(std::make_unique<UTransferTransactionRepo>(*uTransactionRepo)),
      uSlashingTransactionRepo(std::make_unique<USlashingTransactionRepo>(*uTransactionRepo)),
      uTokenTransactionRepo(std::make_unique<UTokenTransactionRepo>(*uTransactionRepo)),
      receiptRepo(std::make_unique<ReceiptRepo>(database)),
      nodeConfigurator(std::make_unique<NodeConfigurator>(in.configPath, in.externalPort)),
      databaseDataInit(std::make_unique<DatabaseDataInit>(database, *seedWordRepo, *accountStateRepo,
                                                          *promoterStateRepo, *mainBlockRepo, *genesisBlockRepo)),
      genesisHolder(
          std::make_unique<GenesisHolder>(*databaseDataInit, in.genesisEnvironment, consensus, *genesisBlockRepo)),
      seedWordLookup(std::make_unique<SeedWordRepoLookup>(*seedWordRepo)),
      seedPhraseGenerator(std::make_unique<SeedPhraseGenerator>(*seedWordLookup)),
      seedCalculator(std::make_unique<SeedCalculator>()),
      derivationKeysHelper(std::make_unique<DerivationKeysHelper>()),
      seedPhraseValidator(std::make_unique<SeedPhraseValidator>(*seedWordLookup)),
      cryptoService(std::make_unique<CryptoService>(*seedPhraseGenerator, *seedCalculator, *derivationKeysHelper,
                                                    *seedPhraseValidator)),
      nodeKeyHolder(std::make_unique<NodeKeyHolder>(*nodeConfigurator, *cryptoService)),
      chainSpecHolder(std::make_unique<ChainSpecHolder>(consensus, *genesisHolder, *chainSpec)),
      statePool(std::make_unique<StatePool>()),
      accountStateService(std::make_unique<AccountStateService>(database, *statePool, *chainLock)),
      promoterStateService(std::make_unique<PromoterStateService>(database, *statePool, *chainLock, consensus)),
      tokenStateService(std::make_unique<TokenStateService>(database, *statePool, *chainLock)),
      tokenBalanceStateService(std::make_unique<TokenBalanceStateService>(database, *statePool, *chainLock)),
      stateManager(std::make_unique<StateManager>(database, *accountStateService, *promoterStateService,
                                                  *tokenStateService, *tokenBalanceStateService, *chainLock)),
      syncAspect(std::make_unique<NodeSyncAspect>(in.syncStatus)),
      chainIntegrity(std::make_unique<ChainIntegrity>(database.describe())),
      genesisBlockService(std::make_unique<GenesisBlockService>(*genesisBlockRepo, *mainBlockRepo, *stateManager,
                                                                consensus, *syncAspect, *chainLock)),
      epochService(std::make_unique<EpochService>(*genesisBlockService, consensus, *clock)),
      evidenceEpochs(std::make_unique<EvidenceEpochs>(*mainBlockRepo, *genesisBlockRepo)),
      validationLedger(std::make_unique<LedgerValidationPort>(LedgerValidationPort::Sources{
          *stateManager, *promoterStateService, *tokenStateService, *tokenBalanceStateService, *epochService,
          *evidenceEpochs, *cryptoService, *uPromoterTransactionRepo, *uExitPromoterTransactionRepo,
          *uSlashingTransactionRepo, txManager, *statePool})),
      admittedSignatures(std::make_unique<AdmittedSignatures>()),
      validatorCollaborators(std::make_unique<TransactionValidatorCollaborators>(TransactionValidatorCollaborators{
          *validationLedger, *chainSpec, *clock, timestampRule, *chainLock, *admittedSignatures})),
      rewardValidator(std::make_unique<RewardTransactionValidator>(*validatorCollaborators)),
      transferValidator(std::make_unique<TransferTransactionValidator>(*validatorCollaborators)),
      promoterValidator(std::make_unique<PromoterTransactionValidator>(*validatorCollaborators, consensus)),
      exitPromoterValidator(std::make_unique<ExitPromoterTransactionValidator>(*validatorCollaborators)),
      slashingValidator(std::make_unique<SlashingTransactionValidator>(*validatorCollaborators)),
      tokenValidator(std::make_unique<TokenTxValidator>(*validatorCollaborators, consensus)),
      receiptService(std::make_unique<ReceiptService>(*receiptRepo, *chainLock)),
      transactionThroughput(std::make_unique<TransactionThroughput>(*transactionRepo, *mainBlockRepo, consensus)),
      scheduler(in.scheduler),
      uPromoterTxService(std::make_unique<UPromoterTxService>(*uPromoterTransactionRepo, *uTransactionRepo,
                                                              *transactionRepo, poolValidators(*this), in.network,
                                                              *syncAspect, *chainLock)),
      uExitPromoterTxService(std::make_unique<UExitPromoterTxService>(*uExitPromoterTransactionRepo, *uTransactionRepo,
                                                                      *transactionRepo, poolValidators(*this),
                                                                      in.network, *syncAspect, *chainLock)),
      uTransferTxService(std::make_unique<UTransferTxService>(*uTransferTransactionRepo, *uTransactionRepo,
                                                              *transactionRepo, poolValidators(*this), in.network,
                                                              *syncAspect, *chainLock)),
      uSlashingTxService(std::make_unique<USlashingTxService>(*uSlashingTransactionRepo, *uTransactionRepo,
                                                              *transactionRepo, poolValidators(*this), in.network,
                                                              *syncAspect, *chainLock)),
      uTokenTxService(std::make_unique<UTokenTxService>(*uTokenTransactionRepo, *uTransactionRepo, *transactionRepo,
                                                        poolValidators(*this), in.network, *syncAspect, *chainLock)),
      promoterTxService(
          std::make_unique<PromoterTxService>(*promoterTransactionRepo, *uTransactionRepo, *stateManager, consensus)),
      exitPromoterTxService(std::make_unique<ExitPromoterTxService>(*exitPromoterTransactionRepo, *uTransactionRepo,
                                                                    *stateManager, consensus)),
      transferTxService(
          std::make_unique<TransferTxService>(*transferTransactionRepo, *uTransactionRepo, *stateManager, consensus)),
      rewardTxService(std::make_unique<RewardTxService>(*rewardTransactionRepo, *uTransactionRepo, *stateManager,
                                                        consensus, *nodeKeyHolder, *chainSpec)),
      slashingTxService(std::make_unique<SlashingTxService>(*slashingTransactionRepo, *uTransactionRepo, *stateManager,
                                                            consensus, *evidenceEpochs)),
      tokenTxService(std::make_unique<TokenTxService>(*tokenTransactionRepo, *tokenStateService,
                                                      *tokenBalanceStateService, *uTransactionRepo, *stateManager,
                                                      consensus)),
      txManager(std::make_unique<VelmoraTxManager>(
          *transactionRepo, *uTransactionRepo, *transactionThroughput,
          VelmoraTxManager::Pools{*uPromoterTxService, *uExitPromoterTxService, *uTransferTxService,
                                  *uSlashingTxService, *uTokenTxService},
          VelmoraTxManager::Services{*promoterTxService, *exitPromoterTxService, *transferTxService, *rewardTxService,
                                     *slashingTxService, *tokenTxService},
          *statePool, *stateManager, *chainLock, *clock)),
      mempoolJanitor(std::make_unique<MempoolJanitor>(*txManager, scheduler)),
      mainBlockValidator(std::make_unique<MainBlockValidator>(
          consensus, *validationLedger, *rewardValidator, *promoterValidator, *exitPromoterValidator,
          *transferValidator, *slashingValidator, *tokenValidator, database, *chainLock, in.verificationPool, *clock)),
      mainBlockService(std::make_unique<MainBlockService>(MainBlockService::Collaborators{
          *mainBlockRepo, *stateManager, *nodeKeyHolder, *statePool, consensus, *genesisBlockRepo, *txManager,
          *receiptService, *eventBus, *syncAspect, *chainLock, *clock, timestampRule, *mainBlockValidator})),
      blockManager(std::make_unique<BlockManager>(*mainBlockRepo, *genesisBlockRepo, *mainBlockService,
                                                  *genesisBlockService, consensus, *chainIntegrity, *chainLock)) {}

void LedgerContext::migrate() {
    MigrationRunner(database).migrate();
    // Runs after the migrations because it judges the schema they leave behind; on a new, empty
    // database there would be no tables to check before them.
    SchemaValidator::validate(database);
}

// The constructor gave NodeConfigurator only the path and the port, and the file is handled by
// this call. NodeKeyHolder works on the same configurator, so this comes before loadNodeKey().
void LedgerContext::loadLocalConfig() { nodeConfigurator->init(); }

// GenesisHolder reaches the seed word, state and block repositories through DatabaseDataInit, so
// the tables must already exist: migrate() has to come first. It takes neither the configurator
// nor the node key, so it does not depend on loadLocalConfig().
void LedgerContext::resolveGenesis() { genesisHolder->init(); }

// Needs loadLocalConfig() first, since the key is kept in that configuration. It also belongs
// after resolveGenesis(): NodeKeyHolder uses CryptoService, whose phrase generator and validator
// look words up in SeedWordRepo, and that repository is one of those DatabaseDataInit works with
// when an empty database is seeded.
void LedgerContext::loadNodeKey() { nodeKeyHolder->init(); }

// Depends on the genesis that resolveGenesis() settled. The ChainSpec object starts with the
// network id alone and was handed to the transaction validators and the reward service at
// construction, so this step has to finish before transactions are checked or rewards are made.
void LedgerContext::fixChainSpec() { chainSpecHolder->init(); }

// Calling this runs nothing; it returns named callbacks for the caller to execute one after
// another. Each captures this, so the list must not be used after the context is destroyed.
std::vector<LifecycleStep> LedgerContext::startSteps() {
    // The order carries the dependencies: tables before the genesis that fills them, configuration
    // before the key stored in it, and genesis before the chain spec built on it. Swapping the
    // last step with GenesisHolder, for example, would ask for a genesis hash before any genesis
    // was resolved.
    return {{"Database", [this] { migrate(); }},
            {"NodeConfigurator", [this] { loadLocalConfig(); }},
            {"GenesisHolder", [this] { resolveGenesis(); }},
            {"NodeKeyHolder", [this] { loadNodeKey(); }},
            {"ChainSpecHolder", [this] { fixChainSpec(); }}};
}

// Not part of startSteps(), so the caller arms the jobs itself. The janitor works through the
// transaction manager, and with it the database, so the start steps should be complete by then.
void LedgerContext::armPeriodicJobs() {
    mempoolJanitor->start();
    // Uses the same scheduler that the janitor received at construction. It is held by reference,
    // so it must still exist when the jobs are ended.
    database.scheduleIdleSweep(scheduler);
}

// The destructor is defaulted and makes no call to this, so whoever armed the jobs ends them while
// the context is still alive.
void LedgerContext::endPeriodicJobs() {
    mempoolJanitor->stop();
    // A borrowed database can outlive the context, so the sweep is cancelled explicitly and does
    // not depend on the database being destroyed.
    database.cancelIdleSweep();
}

// Has the same form as startSteps(), so a caller can run both lists alike. The callback captures
// this and has to run before the context is destroyed, while nodeConfigurator still exists. The
// periodic jobs are not ended here; endPeriodicJobs() does that.
std::vector<LifecycleStep> LedgerContext::stopSteps() {
    return {{"NodeConfigurator", [this] { nodeConfigurator->destroy(); }}};
}

}  // namespace velmora
