/*
 * Moves coin between wallets and charges the fee, then stores and queries such transfers. process
 * works on the shared StateManager and builds the receipt lines, with the fee split coming from
 * the base class; commit writes the record and the queries read the repository.
 */
#include "velmora/service/transaction/confirmed/TransferTxService.h"

#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/repo/TransferTransactionRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/AddressUtils.h"

namespace velmora {

TransferTxService::TransferTxService(const TransferTransactionRepo& repository,
                                     const UTransactionRepo& uTransactionRepo, StateManager& stateManager,
                                     const ConsensusProperties& consensus)
    : TxService(repository, uTransactionRepo, stateManager, consensus), transferRepo_(repository) {}

TxService::ReceiptPtr TransferTxService::process(const TransferTx& tx, const std::string& promoterWallet) {
    const std::string& sender = tx.getSenderAddress();
    // The in-block rules refuse a transfer without recipient; an empty one here must not crash the executor.
    const std::string recipient = tx.getRecipientAddress().value_or(std::string());
    stateManager_.applyNonce(sender, tx.getNonce());
    // Amount and fee leave in one debit: for an amount of 10 and a fee of 0.1 the sender loses
    // 10.1 and the recipient gains 10. A sender paying itself loses just the fee.
    stateManager_.updateWalletBalanceByAddress(sender, tx.getAmount().add(tx.getFee()).negate());
    stateManager_.updateWalletBalanceByAddress(recipient, tx.getAmount());
    Lines lines;
    // Runs before the other lines are added, so a treasury line, if there is one, comes first.
    const Decimal producerPart = distributeFee(sender, promoterWallet, tx.getFee(), lines);
    lines.emplace_back(sender, recipient, tx.getAmount(), tx.getData());
    lines.emplace_back(sender, promoterWallet, producerPart);
    return receipt(tx.getHash(), lines);
}

TxService::TxPtr TransferTxService::commit(const std::shared_ptr<TransferTx>& tx, const Receipt*) const {
    return store(tx, true);
}

Page<TxService::TxPtr> TransferTxService::byAddress(const std::string& address,
                                                    const AppPageRequest& pageRequest) const {
    const auto spellings = AddressUtils::spellings(address);
    // The same spellings are passed for both sides, so a match as sender or as recipient is
    // enough.
    return transferRepo_.findAllBySenderAddressInOrRecipientAddressIn(spellings, spellings, pageRequest);
}

Page<TxService::TxPtr> TransferTxService::findBySenderAddressOrRecipientAddress(
    const std::string& address, const AppPageRequest& pageRequest) const {
    // Same query as byAddress under a longer name.
    return byAddress(address, pageRequest);
}

}  // namespace velmora
