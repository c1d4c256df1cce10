#pragma once

#include "velmora/service/transaction/confirmed/TxService.h"

namespace velmora {

class TransferTransactionRepo;
class TransferTx;

// Coin transfers: apply, store, query.
class TransferTxService : public TxService {
public:
    TransferTxService(const TransferTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                      StateManager& stateManager, const ConsensusProperties& consensus);

    // Nonce step, sender pays amount + fee, recipient gets amount, fee split. Lines: [treasury share],
    // sender -> recipient (amount, the transfer's data), sender -> producer wallet.
    ReceiptPtr process(const TransferTx& tx, const std::string& promoterWallet);
    TxPtr commit(const std::shared_ptr<TransferTx>& tx, const Receipt* receipt = nullptr) const;

    // Transfers from or to any case spelling of the address.
    Page<TxPtr> byAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<TxPtr> findBySenderAddressOrRecipientAddress(const std::string& address,
                                                      const AppPageRequest& pageRequest) const;

private:
    const TransferTransactionRepo& transferRepo_;
};

}  // namespace velmora
