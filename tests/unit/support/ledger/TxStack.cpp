/*
 * Wires one node's transaction handling by hand over a given state layer and produces blocks with
 * it. The constructor builds stores, then validators, then the unconfirmed pools and the executing
 * services that use them; finish adds the transaction manager once a reward service exists.
 * makeValidator and buildBlock both dereference that manager, so finish must have run before
 * either. buildBlock executes through the manager and then reads the changed states from the pool
 * in in_.
 */
#include "support/ledger/TxStack.h"

#include <initializer_list>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/util/HashUtils.h"

namespace velmora::test {

// Members are built in the order the header declares them, whatever the order here, so stores must
// stay declared before the validators and services that take them, and validators before the pools
// that call validators(). in_ comes last, which is why the initializers read in. It keeps
// references, so the objects behind them must outlive the stack.
TxStack::TxStack(const TxStackInputs& in, NodeKeyHolder* nodeKey)
    : txRepo(in.db),
      uTxRepo(in.db),
      rewardRepo(in.db),
      promoterRepo(in.db),
      exitRepo(in.db),
      transferRepo(in.db),
      slashingRepo(in.db),
      tokenRepo(in.db),
      uPromoterRepo(in.db),
      uExitRepo(in.db),
      uTransferRepo(in.db),
      uSlashingRepo(in.db),
      uTokenRepo(in.db),
      mainBlockRepo(in.db),
      receiptRepo(in.db),
      receiptService(receiptRepo),
      throughput(txRepo, mainBlockRepo, in.consensus),
      promoterValidator(in.consensus, uPromoterRepo),
      exitValidator(uExitRepo),
      slashingValidator(in.producers, in.promoters, uSlashingRepo),
      tokenValidator(in.consensus, in.promoters, in.tokens, in.balances),
      uPromoter(uPromoterRepo, uTxRepo, txRepo, validators(), in.network, in.guard),
      uExit(uExitRepo, uTxRepo, txRepo, validators(), in.network, in.guard),
      uTransfer(uTransferRepo, uTxRepo, txRepo, validators(), in.network, in.guard),
      uSlashing(uSlashingRepo, uTxRepo, txRepo, validators(), in.network, in.guard),
      uToken(uTokenRepo, uTxRepo, txRepo, validators(), in.network, in.guard),
      promoterService(promoterRepo, uTxRepo, in.manager, in.consensus),
      exitService(exitRepo, uTxRepo, in.manager, in.consensus),
      transferService(transferRepo, uTxRepo, in.manager, in.consensus),
      slashingService(slashingRepo, uTxRepo, in.manager, in.consensus),
      tokenService(tokenRepo, in.tokens, in.balances, uTxRepo, in.manager, in.consensus),
      in_(in) {
    // The constructors above did not receive the state manager or the crypto service, so all six
    // validators get them here through their common base.
    for (TransactionValidator* v :
         std::initializer_list<TransactionValidator*>{&rewardValidator, &transferValidator, &promoterValidator,
                                                      &exitValidator, &slashingValidator, &tokenValidator}) {
        v->setStateManager(&in.manager);
        v->setCryptoService(&in.crypto);
    }
    // Without a key, rewardService and txManager both stay null until the caller passes a reward
    // service of its own to finish.
    if (nodeKey != nullptr) {
        rewardService = std::make_unique<RewardTxService>(rewardRepo, uTxRepo, in.manager, in.consensus, *nodeKey);
        finish(*rewardService);
    }
}

// Calling it again replaces the manager. txManager is declared after rewardService, so on
// destruction the manager goes before the service it was built with.
void TxStack::finish(RewardTxService& rewards) {
    txManager = std::make_unique<VelmoraTxManager>(
        txRepo, uTxRepo, throughput, VelmoraTxManager::Pools{uPromoter, uExit, uTransfer, uSlashing, uToken},
        VelmoraTxManager::Services{promoterService, exitService, transferService, rewards, slashingService,
                                   tokenService},
        in_.pool, in_.manager);
}

std::unique_ptr<MainBlockValidator> TxStack::makeValidator() {
    return std::make_unique<MainBlockValidator>(
        in_.consensus, in_.manager, *txManager, rewardValidator, promoterValidator, exitValidator, transferValidator,
        slashingValidator, tokenValidator, receiptService, in_.pool, in_.db, VelmoraLock::instance());
}

std::shared_ptr<MainBlock> TxStack::buildBlock(const Block& previous, const MainBlock& lastMain,
                                               const std::vector<std::shared_ptr<Transaction>>& txs, int64_t timestamp,
                                               const std::shared_ptr<RewardTx>& reward,
                                               const std::string& producerWallet) {
    // Height and hash link come from previous, which may be a different block from lastMain; the
    // latter is used for the state root alone.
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
    // Sorting by concrete type fills the block's separate lists; a transaction of some other type
    // is dropped without an error.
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
    // The reward runs after all the others, whatever their type. Since it is added
    // unconditionally, an empty txs still gives one transaction hash to build the root from.
    all.push_back(reward);
    std::vector<std::string> txHashes;
    for (const auto& tx : all) txHashes.push_back(tx->getHash());

    std::vector<VelmoraTxManager::ReceiptPtr> receipts;
    std::vector<StatePool::Ptr> changed;
    {
        // Held until the pool has been read, so the states collected belong to this execution; the
        // hashing below needs no lock.
        WriteGuard write;
        receipts = txManager->processTransactions(all, producerWallet, height);
        changed = in_.pool.stateList();
    }
    block->setReceipts(receipts);
    MainBlock::PromoterStateList promoterStates;
    MainBlock::AccountStateList accountStates;
    MainBlock::TokenStateList tokenStates;
    // Cloning separates the block's states from the pool's working objects. The last branch is a
    // catch-all: a state that fails both casts is filed as a token state.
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
    // The state lists must already be set on the block, since the root is computed from them.
    block->setStateMerkleHash(stateRoot(*block, lastMain));
    return block;
}

// Hashes states in list order and appends the earlier root last, so each root depends on the one
// before it. Two account states and one token state make four leaves; reordering the lists would
// change the result.
std::string TxStack::stateRoot(const MainBlock& block, const MainBlock& lastMain) {
    std::vector<std::string> leaves;
    for (const auto& s : block.getPromoterStateList()) leaves.push_back(s->getHash());
    for (const auto& s : block.getAccountStateList()) leaves.push_back(s->getHash());
    for (const auto& s : block.getTokenStateList()) leaves.push_back(s->getHash());
    leaves.push_back(lastMain.getStateMerkleHash());
    return HashUtils::merkleRoot(leaves);
}

}  // namespace velmora::test
