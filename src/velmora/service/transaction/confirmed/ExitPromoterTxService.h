#pragma once

#include "velmora/service/transaction/confirmed/TxService.h"

namespace velmora {

class ExitPromoterTransactionRepo;
class ExitPromoterTx;

// Promoter exits: apply (the owner wallet pays the fee, the promoter is marked exited), store, query.
class ExitPromoterTxService : public TxService {
public:
    ExitPromoterTxService(const ExitPromoterTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                          StateManager& stateManager, const ConsensusProperties& consensus);

    // Lines: [treasury share], sender -> producer wallet.
    ReceiptPtr process(const ExitPromoterTx& tx, const std::string& promoterWallet);
    TxPtr commit(const std::shared_ptr<ExitPromoterTx>& tx, const Receipt* receipt = nullptr) const;
};

}  // namespace velmora
