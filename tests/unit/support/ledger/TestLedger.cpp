/*
 * Assembles a ledger over a test's database and turns lists of transactions into blocks on it.
 * TestLedger writes config.json if it has a secret, then builds the context from ledgerInputs,
 * with a scheduler and verification pool shared across the process. buildBlock groups the
 * transactions by type, runs them through the context's transaction manager and copies the states
 * left in its pool into the block before computing the roots. ValidationLedgerOf draws its sources
 * from such a context too.
 */
#include "support/ledger/TestLedger.h"

#include <fstream>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "velmora/component/core/NodeConfig.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/HashUtils.h"
#include "velmora/validation/transaction/AdmittedSignatures.h"

namespace velmora::test {

std::filesystem::path writeNodeConfig(const std::filesystem::path& dir, const std::string& secretHex,
                                      int32_t externalPort) {
    std::filesystem::create_directories(dir);
    auto path = dir / "config.json";
    NodeConfig config(externalPort);
    config.setSecret(secretHex);
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << config.toJson();
    return path;
}

TaskScheduler& testScheduler() {
    static TaskScheduler scheduler;
    return scheduler;
}

VerificationPool& testVerificationPool() {
    static VerificationPool pool;
    return pool;
}

LedgerContext::Inputs ledgerInputs(const ConsensusProperties& consensus, const std::filesystem::path& configPath,
                                   NetworkApiService& network, const SyncStatusProvider& syncStatus) {
    return LedgerContext::Inputs{consensus,
                                 configPath,
                                 9199,
                                 [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
                                 TxTimestampRule(),
                                 network,
                                 syncStatus,
                                 testScheduler(),
                                 testVerificationPool()};
}

TestLedger::TestLedger(Database& database, const ConsensusProperties& consensus, const std::filesystem::path& dir,
                       const std::string& nodeSecretHex, NetworkApiService* network) {
    std::filesystem::create_directories(dir);
    // With an empty secret the path is still handed to the context, but nothing is written there
    // and the loading below is skipped.
    const auto configPath = nodeSecretHex.empty() ? dir / "config.json" : writeNodeConfig(dir, nodeSecretHex);
    // quiet and syncStatus are declared before context, so they exist by now and are destroyed
    // after it.
    context = std::make_unique<LedgerContext>(
        ledgerInputs(consensus, configPath, network ? *network : quiet, syncStatus), database);
    if (!nodeSecretHex.empty()) {
        context->loadLocalConfig();
        context->loadNodeKey();
    }
}

std::shared_ptr<MainBlock> buildBlock(LedgerContext& ledger, const Block& previous, const MainBlock& lastMain,
                                      const std::vector<std::shared_ptr<Transaction>>& txs, int64_t timestamp,
                                      const std::shared_ptr<RewardTx>& reward, const std::string& producerWallet) {
    // previous gives the height and the hash link, while lastMain contributes just its state root
    // further down. A previous block at height 41 makes this one 42.
    const int64_t height = previous.getHeight() + 1;
    auto block = std::make_shared<MainBlock>();
    block->setTimestamp(timestamp);
    block->setHeight(height);
    block->setPreviousHash(previous.getHash());
    block->setRewardTxList({reward});
    MainBlock::PromoterTxList promoterList;
    MainBlock::ExitPromoterTxList exitList;
    MainBlock::TransferTxList transferList;
    MainBlock::SlashingTxList slashingList;
    MainBlock::TokenTxList tokenList;
    // Order within a type is kept. A transaction matching none of the five types ends up neither
    // in the block nor in the execution.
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

    // Execution follows this order of types, not the caller's: a transfer followed by a promoter
    // transaction runs as promoter, transfer, reward. The hashes are taken in the same order, so
    // the transaction root depends on it too.
    std::vector<std::shared_ptr<Transaction>> all;
    all.insert(all.end(), promoterList.begin(), promoterList.end());
    all.insert(all.end(), exitList.begin(), exitList.end());
    all.insert(all.end(), transferList.begin(), transferList.end());
    all.insert(all.end(), slashingList.begin(), slashingList.end());
    all.insert(all.end(), tokenList.begin(), tokenList.end());
    all.push_back(reward);
    std::vector<std::string> txHashes;
    for (const auto& tx : all) txHashes.push_back(tx->getHash());

    std::vector<VelmoraTxManager::ReceiptPtr> receipts;
    std::vector<StatePool::Ptr> changed;
    {
        // The lock spans both the execution and the reading of the pool, so no other holder of it
        // can change the states in between.
        WriteGuard write(*ledger.chainLock);
        receipts = ledger.txManager->processTransactions(all, producerWallet, height);
        changed = ledger.statePool->stateList();
    }
    block->setReceipts(receipts);
    MainBlock::PromoterStateList promoterStates;
    MainBlock::AccountStateList accountStates;
    MainBlock::TokenStateList tokenStates;
    for (const auto& state : changed) {
        // The block gets clones, so it does not share state objects with the pool. Whatever is
        // neither a promoter nor an account state goes to the token list.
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
    // Has to follow the three state list setters, because stateRoot reads the lists back from the
    // block.
    block->setStateMerkleHash(stateRoot(*block, lastMain));
    return block;
}

// Each of the four optional sources is chosen on its own, so a test can replace one and keep the
// ledger's other three. port is declared before collaborators and is therefore already built when
// they take it.
ValidationLedgerOf::ValidationLedgerOf(LedgerContext& l, const ValidationStandIns& s)
    : port(LedgerValidationPort::Sources{
          *l.stateManager, *l.promoterStateService, *l.tokenStateService, *l.tokenBalanceStateService,
          s.producers ? *s.producers : *l.epochService, *l.evidenceEpochs, *l.cryptoService,
          s.pendingRegistrations ? *s.pendingRegistrations : *l.uPromoterTransactionRepo,
          s.pendingExits ? *s.pendingExits : *l.uExitPromoterTransactionRepo,
          s.pendingReports ? *s.pendingReports : *l.uSlashingTransactionRepo, l.txManager, *l.statePool}),
      collaborators{port, *l.chainSpec, *l.clock, l.timestampRule, *l.chainLock, *l.admittedSignatures} {}

// Leaf order matters: promoters, accounts, tokens, then the earlier root. One promoter and two
// account states give four leaves, the fourth being lastMain's root. With no changed states that
// root is the single leaf, so the list is never empty.
std::string stateRoot(const MainBlock& block, const MainBlock& lastMain) {
    std::vector<std::string> leaves;
    for (const auto& s : block.getPromoterStateList()) leaves.push_back(s->getHash());
    for (const auto& s : block.getAccountStateList()) leaves.push_back(s->getHash());
    for (const auto& s : block.getTokenStateList()) leaves.push_back(s->getHash());
    leaves.push_back(lastMain.getStateMerkleHash());
    return HashUtils::merkleRoot(leaves);
}

}  // namespace velmora::test
