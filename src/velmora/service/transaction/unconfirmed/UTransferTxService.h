#pragma once

#include "velmora/service/transaction/unconfirmed/UTxService.h"

namespace velmora {

class VelmoraLock;

class UTransferTransactionRepo;

// The pending pool of coin transfers.
class UTransferTxService : public UTxService {
public:
    UTransferTxService(const UTransferTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                       const TransactionRepo& transactionRepo, UTxValidators validators,
                       NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard, VelmoraLock& chainLock);

    const UTransactionRepo& getURepository() const override;

    // Pending transfers from or to any case spelling of the address (read side of the chain lock).
    Page<UPtr> getAllBySenderOrRecipientAddress(const std::string& address, const AppPageRequest& pageRequest) const;

private:
    const UTransferTransactionRepo& repository_;
};

}  // namespace velmora
