/*
 * Binds the common pending-pool service to the repository of transfers and adds a lookup by either
 * party, made under the chain lock's read side.
 */
#include "velmora/service/transaction/unconfirmed/UTransferTxService.h"

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/util/AddressUtils.h"

namespace velmora {

UTransferTxService::UTransferTxService(const UTransferTransactionRepo& repository,
                                       const UTransactionRepo& uTransactionRepo, const TransactionRepo& transactionRepo,
                                       UTxValidators validators, NetworkApiService& networkApiService,
                                       const NodeSyncAspect& syncGuard, VelmoraLock& chainLock)
    : UTxService(uTransactionRepo, transactionRepo, validators, networkApiService, syncGuard, chainLock),
      repository_(repository) {}

const UTransactionRepo& UTransferTxService::getURepository() const { return repository_; }

Page<UTxService::UPtr> UTransferTxService::getAllBySenderOrRecipientAddress(const std::string& address,
                                                                            const AppPageRequest& pageRequest) const {
    // Worked out before the guard is taken, which keeps the locked span down to the query.
    const auto spellings = AddressUtils::spellings(address);
    // Held until the page has been built, so a writer holding the chain lock cannot change the
    // pool midway through the read.
    ReadGuard guard(chainLock_);
    return repository_.findAllBySenderAddressInOrRecipientAddressIn(spellings, spellings, pageRequest);
}

}  // namespace velmora
