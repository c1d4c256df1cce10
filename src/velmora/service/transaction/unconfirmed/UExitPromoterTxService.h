/*
 * Declares the pending-pool service for promoter exits, which adds no query of its own and
 * supplies just its repository to the base.
 */
#pragma once

#include "velmora/service/transaction/unconfirmed/UTxService.h"

namespace velmora {

class VelmoraLock;

// A forward declaration is enough for a reference; converting it to UTransactionRepo needs the
// full type, in the .cpp.
class UExitPromoterTransactionRepo;

// The pending pool of promoter exits.
class UExitPromoterTxService : public UTxService {
public:
    UExitPromoterTxService(const UExitPromoterTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                           const TransactionRepo& transactionRepo, UTxValidators validators,
                           NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard,
                           VelmoraLock& chainLock);

    const UTransactionRepo& getURepository() const override;

private:
    const UExitPromoterTransactionRepo& repository_;
};

}  // namespace velmora
