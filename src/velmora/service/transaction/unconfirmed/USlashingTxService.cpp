#include "velmora/service/transaction/unconfirmed/USlashingTxService.h"

#include "velmora/repo/USlashingTransactionRepo.h"

namespace velmora {

USlashingTxService::USlashingTxService(const USlashingTransactionRepo& repository,
                                       const UTransactionRepo& uTransactionRepo, const TransactionRepo& transactionRepo,
                                       UTxValidators validators, NetworkApiService& networkApiService,
                                       const NodeSyncAspect& syncGuard)
    : UTxService(uTransactionRepo, transactionRepo, validators, networkApiService, syncGuard),
      repository_(repository) {}

const UTransactionRepo& USlashingTxService::getURepository() const { return repository_; }

}  // namespace velmora
