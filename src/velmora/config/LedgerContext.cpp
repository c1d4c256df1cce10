#include "velmora/config/LedgerContext.h"

#include <utility>

#include "velmora/db/MigrationRunner.h"
#include "velmora/db/SchemaValidator.h"
#include "velmora/property/ConsensusProperties.h"

namespace velmora {

namespace {

// The pools admit through the kind checks; the same five serve every pool.
UTxValidators poolValidators(const LedgerContext& l) {
    return {l.transferValidator, l.promoterValidator, l.exitPromoterValidator, l.slashingValidator, l.tokenValidator};
}

}  // namespace

LedgerContext::LedgerContext(const Inputs& inputs, const DatabaseSettings& databaseSettings)
    : LedgerContext(inputs, std::make_unique<Database>(databaseSettings), nullptr) {}

LedgerContext::LedgerContext(const Inputs& inputs, Database& database) : LedgerContext(inputs, nullptr, &database) {}

LedgerContext::LedgerContext(const Inputs& in, std::unique_ptr<Database> owned, Database* borrowed)
    : ownedDatabase_(std::move(owned)),
      consensus(in.consensus),
      chainSpec(in.consensus.getNetworkId()),
      timestampRule(in.timestampRule),
      eventBus(chainLock),
      database(borrowed ? *borrowed : *ownedDatabase_),
      seedWordRepo(database),
      accountStateRepo(database),
      promoterStateRepo(database),
      mainBlockRepo(database),
      genesisBlockRepo(database),
      transactionRepo(database),
      uTransactionRepo(database),
      rewardTransactionRepo(database),
      promoterTransactionRepo(database),
      exitPromoterTransactionRepo(database),
      transferTransactionRepo(database),
      slashingTransactionRepo(database),
      tokenTransactionRepo(database),
      uPromoterTransactionRepo(uTransactionRepo),
      uExitPromoterTransactionRepo(uTransactionRepo),
      uTransferTransactionRepo(uTransactionRepo),
      uSlashingTransactionRepo(uTransactionRepo),
      uTokenTransactionRepo(uTransactionRepo),
      receiptRepo(database),
      nodeConfigurator(in.configPath, in.externalPort),
      databaseDataInit(database, seedWordRepo, accountStateRepo, promoterStateRepo, mainBlockRepo, genesisBlockRepo),
      genesisHolder(databaseDataInit, in.genesisEnvironment, consensus, genesisBlockRepo),
      seedWordLookup(seedWordRepo),
      seedPhraseGenerator(seedWordLookup),
      seedPhraseValidator(seedWordLookup),
      cryptoService(seedPhraseGenerator, seedCalculator, derivationKeysHelper, seedPhraseValidator),
      nodeKeyHolder(nodeConfigurator, cryptoService),
      chainSpecHolder(consensus, genesisHolder, chainSpec),
      accountStateService(database, statePool, chainLock),
      promoterStateService(database, statePool, chainLock, consensus),
      tokenStateService(database, statePool, chainLock),
      tokenBalanceStateService(database, statePool, chainLock),
      stateManager(database, accountStateService, promoterStateService, tokenStateService, tokenBalanceStateService,
                   chainLock),
      syncAspect(in.syncStatus),
      chainIntegrity(database.describe()),
      genesisBlockService(genesisBlockRepo, mainBlockRepo, stateManager, consensus, syncAspect, chainLock),
      epochService(genesisBlockService, consensus, clock),
      evidenceEpochs(mainBlockRepo, genesisBlockRepo),
      validationLedger(
          LedgerValidationPort::Sources{stateManager, promoterStateService, tokenStateService, tokenBalanceStateService,
                                        epochService, evidenceEpochs, cryptoService, uPromoterTransactionRepo,
                                        uExitPromoterTransactionRepo, uSlashingTransactionRepo, txManager, statePool}),
      validatorCollaborators{validationLedger, chainSpec, clock, timestampRule, chainLock, admittedSignatures},
      rewardValidator(validatorCollaborators),
      transferValidator(validatorCollaborators),
      promoterValidator(validatorCollaborators, consensus),
      exitPromoterValidator(validatorCollaborators),
      slashingValidator(validatorCollaborators),
      tokenValidator(validatorCollaborators, consensus),
      receiptService(receiptRepo, chainLock),
      transactionThroughput(transactionRepo, mainBlockRepo, consensus),
      scheduler(in.scheduler),
      uPromoterTxService(uPromoterTransactionRepo, uTransactionRepo, transactionRepo, poolValidators(*this), in.network,
                         syncAspect, chainLock),
      uExitPromoterTxService(uExitPromoterTransactionRepo, uTransactionRepo, transactionRepo, poolValidators(*this),
                             in.network, syncAspect, chainLock),
      uTransferTxService(uTransferTransactionRepo, uTransactionRepo, transactionRepo, poolValidators(*this), in.network,
                         syncAspect, chainLock),
      uSlashingTxService(uSlashingTransactionRepo, uTransactionRepo, transactionRepo, poolValidators(*this), in.network,
                         syncAspect, chainLock),
      uTokenTxService(uTokenTransactionRepo, uTransactionRepo, transactionRepo, poolValidators(*this), in.network,
                      syncAspect, chainLock),
      promoterTxService(promoterTransactionRepo, uTransactionRepo, stateManager, consensus),
      exitPromoterTxService(exitPromoterTransactionRepo, uTransactionRepo, stateManager, consensus),
      transferTxService(transferTransactionRepo, uTransactionRepo, stateManager, consensus),
      rewardTxService(rewardTransactionRepo, uTransactionRepo, stateManager, consensus, nodeKeyHolder, chainSpec),
      slashingTxService(slashingTransactionRepo, uTransactionRepo, stateManager, consensus, evidenceEpochs),
      tokenTxService(tokenTransactionRepo, tokenStateService, tokenBalanceStateService, uTransactionRepo, stateManager,
                     consensus),
      txManager(transactionRepo, uTransactionRepo, transactionThroughput,
                VelmoraTxManager::Pools{uPromoterTxService, uExitPromoterTxService, uTransferTxService,
                                        uSlashingTxService, uTokenTxService},
                VelmoraTxManager::Services{promoterTxService, exitPromoterTxService, transferTxService, rewardTxService,
                                           slashingTxService, tokenTxService},
                statePool, stateManager, chainLock, clock),
      mempoolJanitor(txManager, scheduler),
      mainBlockValidator(consensus, validationLedger, rewardValidator, promoterValidator, exitPromoterValidator,
                         transferValidator, slashingValidator, tokenValidator, database, chainLock, in.verificationPool,
                         clock),
      mainBlockService(MainBlockService::Collaborators{
          mainBlockRepo, stateManager, nodeKeyHolder, statePool, consensus, genesisBlockRepo, txManager, receiptService,
          eventBus, syncAspect, chainLock, clock, timestampRule, mainBlockValidator}),
      blockManager(mainBlockRepo, genesisBlockRepo, mainBlockService, genesisBlockService, consensus, chainIntegrity,
                   chainLock) {}

void LedgerContext::migrate() {
    MigrationRunner(database).migrate();
    SchemaValidator::validate(database);
}

void LedgerContext::loadLocalConfig() { nodeConfigurator.init(); }

void LedgerContext::resolveGenesis() { genesisHolder.init(); }

void LedgerContext::loadNodeKey() { nodeKeyHolder.init(); }

void LedgerContext::fixChainSpec() { chainSpecHolder.init(); }

std::vector<LifecycleStep> LedgerContext::startSteps() {
    return {{"Database", [this] { migrate(); }},
            {"NodeConfigurator", [this] { loadLocalConfig(); }},
            {"GenesisHolder", [this] { resolveGenesis(); }},
            {"NodeKeyHolder", [this] { loadNodeKey(); }},
            {"ChainSpecHolder", [this] { fixChainSpec(); }}};
}

void LedgerContext::armPeriodicJobs() {
    mempoolJanitor.start();
    database.scheduleIdleSweep(scheduler);
}

void LedgerContext::endPeriodicJobs() {
    mempoolJanitor.stop();
    database.cancelIdleSweep();
}

std::vector<LifecycleStep> LedgerContext::stopSteps() {
    return {{"NodeConfigurator", [this] { nodeConfigurator.destroy(); }}};
}

}  // namespace velmora
