#pragma once

#include "velmora/service/transaction/confirmed/TxService.h"

namespace velmora {

class PromoterTransactionRepo;
class PromoterTx;

// Promoter registrations: apply (deposit to the treasury, promoter state created), store, query.
class PromoterTxService : public TxService {
public:
    PromoterTxService(const PromoterTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                      StateManager& stateManager, const ConsensusProperties& consensus);

    // Lines: sender -> treasury (deposit, data the promoter key), [treasury share], sender -> producer wallet.
    ReceiptPtr process(const PromoterTx& tx, const std::string& promoterWallet);
    TxPtr commit(const std::shared_ptr<PromoterTx>& tx, const Receipt* receipt = nullptr) const;

    Page<TxPtr> findByNodeKey(const std::string& promoterKey, const AppPageRequest& pageRequest) const;
    Page<TxPtr> findBySenderAddressAndNodeKey(const std::string& senderAddress, const std::string& promoterKey,
                                              const AppPageRequest& pageRequest) const;

private:
    const PromoterTransactionRepo& promoterRepo_;
};

}  // namespace velmora
