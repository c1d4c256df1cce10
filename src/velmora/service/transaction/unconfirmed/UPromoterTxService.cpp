/*
 * Binds the common pending-pool service to the repository of promoter registrations and adds two
 * lookups by promoter key. Both lookups go straight to that repository, while the common behaviour
 * comes from the base, which gets the same repository through getURepository.
 */
#include "velmora/service/transaction/unconfirmed/UPromoterTxService.h"

#include "velmora/repo/UPromoterTransactionRepo.h"

namespace velmora {

// The shared repositories and the lock go to the base; the registration repository stays here
// under its own type, because the key lookups need it.
UPromoterTxService::UPromoterTxService(const UPromoterTransactionRepo& repository,
                                       const UTransactionRepo& uTransactionRepo, const TransactionRepo& transactionRepo,
                                       UTxValidators validators, NetworkApiService& networkApiService,
                                       const NodeSyncAspect& syncGuard, VelmoraLock& chainLock)
    : UTxService(uTransactionRepo, transactionRepo, validators, networkApiService, syncGuard, chainLock),
      repository_(repository) {}

const UTransactionRepo& UPromoterTxService::getURepository() const { return repository_; }

Page<UTxService::UPtr> UPromoterTxService::findByNodeKey(const std::string& promoterKey,
                                                         const AppPageRequest& pageRequest) const {
    // The key is passed on as given, and no guard is taken here.
    return repository_.findByPromoterKey(promoterKey, pageRequest);
}

Page<UTxService::UPtr> UPromoterTxService::findBySenderAddressAndNodeKey(const std::string& address,
                                                                         const std::string& promoterKey,
                                                                         const AppPageRequest& pageRequest) const {
    return repository_.findBySenderAddressAndPromoterKey(address, promoterKey, pageRequest);
}

}  // namespace velmora
