/*
 * Binds the common pending-pool service to the repository of promoter exits, which the base
 * reaches through getURepository.
 */
#include "velmora/service/transaction/unconfirmed/UExitPromoterTxService.h"

#include "velmora/repo/UExitPromoterTransactionRepo.h"

namespace velmora {

// repository_ is bound only after the base constructor has finished, so the base constructor
// cannot rely on getURepository.
UExitPromoterTxService::UExitPromoterTxService(const UExitPromoterTransactionRepo& repository,
                                               const UTransactionRepo& uTransactionRepo,
                                               const TransactionRepo& transactionRepo, UTxValidators validators,
                                               NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard,
                                               VelmoraLock& chainLock)
    : UTxService(uTransactionRepo, transactionRepo, validators, networkApiService, syncGuard, chainLock),
      repository_(repository) {}

const UTransactionRepo& UExitPromoterTxService::getURepository() const { return repository_; }

}  // namespace velmora
