/*
 * Binds the common pending-pool service to the repository of token transactions, leaving pool
 * handling to the base.
 */
#include "velmora/service/transaction/unconfirmed/UTokenTxService.h"

#include "velmora/repo/UTokenTransactionRepo.h"

namespace velmora {

// Both uTransactionRepo and the token repository are needed: the first goes to the base, the
// second is served by getURepository.
UTokenTxService::UTokenTxService(const UTokenTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                                 const TransactionRepo& transactionRepo, UTxValidators validators,
                                 NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard,
                                 VelmoraLock& chainLock)
    : UTxService(uTransactionRepo, transactionRepo, validators, networkApiService, syncGuard, chainLock),
      repository_(repository) {}

const UTransactionRepo& UTokenTxService::getURepository() const { return repository_; }

}  // namespace velmora
