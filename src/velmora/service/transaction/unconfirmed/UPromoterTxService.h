/*
 * Declares the pending-pool service for promoter registrations, with lookups by promoter key alone
 * or together with the sender address.
 */
#pragma once

#include "velmora/service/transaction/unconfirmed/UTxService.h"

namespace velmora {

class VelmoraLock;

class UPromoterTransactionRepo;

// The pending pool of promoter registrations.
class UPromoterTxService : public UTxService {
public:
    UPromoterTxService(const UPromoterTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                       const TransactionRepo& transactionRepo, UTxValidators validators,
                       NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard, VelmoraLock& chainLock);

    const UTransactionRepo& getURepository() const override;

    // Pending registrations of the promoter key (no lock).
    Page<UPtr> findByNodeKey(const std::string& promoterKey, const AppPageRequest& pageRequest) const;
    // Narrows the key lookup to one sender; like findByNodeKey it takes no lock.
    Page<UPtr> findBySenderAddressAndNodeKey(const std::string& address, const std::string& promoterKey,
                                             const AppPageRequest& pageRequest) const;

private:
    // Kept under its own type because the key lookups are not reachable through the
    // UTransactionRepo reference that getURepository returns.
    const UPromoterTransactionRepo& repository_;
};

}  // namespace velmora
