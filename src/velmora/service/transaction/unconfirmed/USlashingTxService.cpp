/*
 * Binds the common pending-pool service to the repository of slashing reports; no evidence is
 * checked in this class itself.
 */
#include "velmora/service/transaction/unconfirmed/USlashingTxService.h"

#include "velmora/repo/USlashingTransactionRepo.h"

namespace velmora {

USlashingTxService::USlashingTxService(const USlashingTransactionRepo& repository,
                                       const UTransactionRepo& uTransactionRepo, const TransactionRepo& transactionRepo,
                                       UTxValidators validators, NetworkApiService& networkApiService,
                                       const NodeSyncAspect& syncGuard, VelmoraLock& chainLock)
    : UTxService(uTransactionRepo, transactionRepo, validators, networkApiService, syncGuard, chainLock),
      repository_(repository) {}

// Returns the reference as the general repository type, so the base can work without knowing the
// kind.
const UTransactionRepo& USlashingTxService::getURepository() const { return repository_; }

}  // namespace velmora
