/*
 * Declares the pending-pool service for slashing reports, which differs from the base only in the
 * repository it supplies.
 */
#pragma once

#include "velmora/service/transaction/unconfirmed/UTxService.h"

namespace velmora {

class VelmoraLock;

class USlashingTransactionRepo;

// The pending pool of slashing reports.
class USlashingTxService : public UTxService {
public:
    USlashingTxService(const USlashingTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                       const TransactionRepo& transactionRepo, UTxValidators validators,
                       NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard, VelmoraLock& chainLock);

    const UTransactionRepo& getURepository() const override;

private:
    // Held by reference and not owned, so the repository must outlive this service.
    const USlashingTransactionRepo& repository_;
};

}  // namespace velmora
