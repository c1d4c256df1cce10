/*
 * Registers promoters and looks their registrations up by key. The process method takes the
 * deposit and the fee from the sender, credits the deposit to the treasury, creates the promoter's
 * state and returns a receipt of those movements. The commit method stores the record, and the two
 * queries read stored records through the repository.
 */
#include "velmora/service/transaction/confirmed/PromoterTxService.h"

#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/PromoterTransactionRepo.h"
#include "velmora/service/state/StateManager.h"

namespace velmora {

// The base class and promoterRepo_ refer to the same repository; the extra reference keeps the
// concrete type, which the key queries need. It is not owned, so the repository must outlive the
// service.
PromoterTxService::PromoterTxService(const PromoterTransactionRepo& repository,
                                     const UTransactionRepo& uTransactionRepo, StateManager& stateManager,
                                     const ConsensusProperties& consensus)
    : TxService(repository, uTransactionRepo, stateManager, consensus), promoterRepo_(repository) {}

TxService::ReceiptPtr PromoterTxService::process(const PromoterTx& tx, const std::string& promoterWallet) {
    const std::string& sender = tx.getSenderAddress();
    const std::string& key = tx.getPromoterKey();
    stateManager_.applyNonce(sender, tx.getNonce());
    // A key can be registered only while the state holds no promoter under it; a duplicate is
    // refused before any balance changes.
    if (stateManager_.isExistsPromoterByPublicKey(key)) {
        throw ValidationException("Promoter " + key + " is already registered");
    }
    // The sender pays deposit and fee in one step: an amount of 1000 with a fee of 2 changes the
    // balance by -1002, and the treasury then gains 1000. The fee of 2 is divided further down.
    stateManager_.updateWalletBalanceByAddress(sender, tx.getAmount().add(tx.getFee()).negate());
    stateManager_.updateWalletBalanceByAddress(treasuryAddress(), tx.getAmount());
    stateManager_.addPromoter(key, sender, tx.getTimestamp());
    Lines lines;
    lines.emplace_back(sender, treasuryAddress(), tx.getAmount(), key);
    const Decimal producerPart = distributeFee(sender, promoterWallet, tx.getFee(), lines);
    lines.emplace_back(sender, promoterWallet, producerPart);
    return receipt(tx.getHash(), lines);
}

TxService::TxPtr PromoterTxService::commit(const std::shared_ptr<PromoterTx>& tx, const Receipt*) const {
    return store(tx, true);
}

Page<TxService::TxPtr> PromoterTxService::findByNodeKey(const std::string& promoterKey,
                                                        const AppPageRequest& pageRequest) const {
    return promoterRepo_.findByPromoterKey(promoterKey, pageRequest);
}

Page<TxService::TxPtr> PromoterTxService::findBySenderAddressAndNodeKey(const std::string& senderAddress,
                                                                        const std::string& promoterKey,
                                                                        const AppPageRequest& pageRequest) const {
    return promoterRepo_.findBySenderAddressAndPromoterKey(senderAddress, promoterKey, pageRequest);
}

}  // namespace velmora
