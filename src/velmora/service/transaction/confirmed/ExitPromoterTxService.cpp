/*
 * Applies a promoter's exit to the chain state and stores the transaction. The process method
 * checks the request against the promoter's recorded state, charges the sender the fee, marks the
 * promoter exited and returns a receipt showing where the fee went. The commit method then hands
 * the record to the shared storage routine of TxService.
 */
#include "velmora/service/transaction/confirmed/ExitPromoterTxService.h"

#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/ExitPromoterTransactionRepo.h"
#include "velmora/service/state/StateManager.h"

namespace velmora {

ExitPromoterTxService::ExitPromoterTxService(const ExitPromoterTransactionRepo& repository,
                                             const UTransactionRepo& uTransactionRepo, StateManager& stateManager,
                                             const ConsensusProperties& consensus)
    : TxService(repository, uTransactionRepo, stateManager, consensus) {}

TxService::ReceiptPtr ExitPromoterTxService::process(const ExitPromoterTx& tx, const std::string& promoterWallet) {
    const std::string& sender = tx.getSenderAddress();
    const std::string& key = tx.getPromoterKey();
    // The nonce is applied before the promoter checks, and nothing here undoes it when one of them
    // throws, so any rollback belongs to the caller.
    stateManager_.applyNonce(sender, tx.getNonce());
    const auto promoter = stateManager_.findPromoter(key);
    if (!promoter) throw ValidationException("Promoter " + key + " is not registered");
    if (promoter->getWalletAddress() != sender) {
        throw ValidationException("Sender " + sender + " is not the owner wallet of promoter " + key);
    }
    if (promoter->getExited()) throw ValidationException("Promoter " + key + " has already exited");
    // Only the fee moves here: with a fee of 2 the sender's balance changes by -2.
    stateManager_.updateWalletBalanceByAddress(sender, tx.getFee().negate());
    stateManager_.exitPromoter(key);
    Lines lines;
    // Runs before the producer line is added because it also receives the lines, and the treasury
    // share has to come first.
    const Decimal producerPart = distributeFee(sender, promoterWallet, tx.getFee(), lines);
    lines.emplace_back(sender, promoterWallet, producerPart);
    return receipt(tx.getHash(), lines);
}

TxService::TxPtr ExitPromoterTxService::commit(const std::shared_ptr<ExitPromoterTx>& tx, const Receipt*) const {
    return store(tx, true);
}

}  // namespace velmora
