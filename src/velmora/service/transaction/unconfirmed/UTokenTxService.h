/*
 * Declares the pending-pool service for token transactions, a thin subclass that selects the
 * repository.
 */
#pragma once

#include "velmora/service/transaction/unconfirmed/UTxService.h"

namespace velmora {

// Only passed by reference to the constructor here, so the full type is not needed.
class VelmoraLock;

class UTokenTransactionRepo;

// The pending pool of token transactions.
class UTokenTxService : public UTxService {
public:
    UTokenTxService(const UTokenTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                    const TransactionRepo& transactionRepo, UTxValidators validators,
                    NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard, VelmoraLock& chainLock);

    const UTransactionRepo& getURepository() const override;

private:
    const UTokenTransactionRepo& repository_;
};

}  // namespace velmora
